// User indexes read from their stored objects: shapes from index objects,
// key descriptions and key fields; search keys filled from objects of the
// indexed class and its subclasses; string keys with holder objects
// (prefix compare, separators owning their own holders, deletion); the
// check of an entry against an object; key descriptions against a changed
// schema. On a booted federation, in the default database's container.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ftm_entries.h"
#include "fvtest.h"
#include "schema_fixture.h"
#include "api/c/fci_handle.h"
#include "api/fpi_index.h"
#include "index/fim_btree.h"
#include "index/fim_cmp.h"
#include "index/fim_key.h"
#include "index/fim_obj.h"
#include "index/fim_page.h"
#include "index/fim_session.h"
#include "objects/fom_iter.h"
#include "objects/fom_obj.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Classes of the tests: an inline string class of an 8-byte buffer and an
// overflow array; the indexed class (count, notes, title); a subclass of
// it; an unrelated class; a class removed from the schema later; a class
// in two versions.
constexpr uint32_t kStr = 1850001, kItem = 1850002, kSub = 1850003, kOther = 1850004;
constexpr uint32_t kGone = 1850005, kOld = 1850006, kNew = 1850007;
// These are member ids, not offsets; offsetOf turns them into positions. Ids needn't follow the
// layout, as mNotes (16) is declared before mTitle (15). kGone, kOld and kNew give their own first
// field the id mCount too, so one key definition fits them all.
constexpr uint32_t mCount = 11, mNotes = 16, mTitle = 15, mExtra = 21, mBuffer = 1, mOverflow = 2;

// Takes the record by value and returns the changed copy, so an id can be set inside the
// initializer lists below.
ftmAlignData withId(ftmAlignData r, uint32_t id) {
    r.id = id;
    return r;
}

// Gives a class without compiled C++ code a table pointer of its own. Each call takes the next of
// 16 static rows, whose address serves as the pointer, and plants it in a blank sample object from
// which ftmStealVtbls takes it. The rows are static so that the addresses outlive the call. Three
// classes use it now, and a seventeenth call would run past the array.
void registerVTable(ftmEntry *e) {
    static uintptr_t tables[16][2];
    static int next = 0;
    const uintptr_t *vt = tables[next++];
    // The 8 extra bytes leave room for a pointer written at the start or near the end of the
    // object, however small the class is.
    std::vector<uint8_t> sample(e->local_size + 8, 0);
    for (uint32_t k = 0; k < e->shape.swizzle_prog_length; ++k)
        memcpy(&sample[e->shape.swizzle_prog[k].offset], &vt, sizeof vt);
    // The start of the object gets the pointer as well, whether or not the swizzle program lists
    // offset 0.
    memcpy(sample.data(), &vt, sizeof vt);
    ftmStealVtbls(e->typeN, sample.data());
}

void declareEntries() {
    // The static initialiser runs its lambda once per process, so later SetUp calls add no second
    // set of entries. Inside it the order matters: str must exist before item embeds it, and item
    // before sub derives from it.
    static const bool once = [] {
        ftmEntry *object = ftmFindEntry(fpiTypeObj);
        ftmEntry *str = complete(kStr, {withId(rec(ftmAtInt8 | ftmAtArray, nullptr, 8), mBuffer),
                                        withId(rec(ftmAtVArray | ftmAtInt8), mOverflow)});
        str->id.name = "fvStringOf8";
        ftmEntry *item = complete(kItem, {withId(base(object), 10),
                                          withId(rec(ftmAtUnsigned | ftmAtInt32), mCount),
                                          withId(rec(ftmAtVArray | ftmAtInt8), mNotes),
                                          withId(rec(ftmAtStruct, str), mTitle)});
        ftmEntry *sub = complete(kSub, {withId(base(item), 20), withId(rec(ftmAtInt32), mExtra)});
        ftmEntry *other = complete(kOther, {withId(base(object), 30), withId(rec(ftmAtInt32), 31)});
        complete(kGone, {withId(base(object), 40), withId(rec(ftmAtInt32), mCount)});
        ftmEntry *oldE = complete(kOld,
                                  {withId(base(object), 50), withId(rec(ftmAtInt32), mCount)});
        // Keeps the ids 50 and mCount of the older version and adds member 12, so a key on mCount
        // can be carried over from kOld to kNew.
        ftmEntry *newE = complete(kNew, {withId(base(object), 50), withId(rec(ftmAtInt32), mCount),
                                         withId(rec(ftmAtInt32), 12)});
        // These are the classes that tests pass to make; the rest serve in key descriptions only.
        for (ftmEntry *e : {item, sub, other}) registerVTable(e);
        // kOld's newer version is kNew.
        oldE->classChange = new ftmClassChange{};
        newE->classChange = new ftmClassChange{};
        oldE->classChange->newer = newE;
        newE->classChange->older = oldE;
        oldE->latest = 0;
        set_multiple_shapes();
        return true;
    }();
    (void)once;
}

// The offset is counted from the start of the given class, so make adds the base's offset when the
// object is of a subclass. The member must exist, because the result is dereferenced directly.
uint32_t offsetOf(uint32_t type, uint32_t member) { return ftmMemberAlign(type, member)->offset; }

// One key field of a test index.
struct Key {
    // The class defaults to kItem, so most tests give three values; {mCount, fimKeyInt32, 4,
    // kGone} names another class. makeIndex stores the class first, an order different from this
    // one.
    uint32_t member, code, width, classType = kItem;
};

// Gives each test a fresh container, box, in the default database. Index objects, key
// descriptions, indexed objects, trees and string holders all live there, so holders() can count
// them in one place. makeIndex and make remember what they open, and TearDown closes it.
class IndexObjects : public InitialisedSchema {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(InitialisedSchema::SetUp());
        fpiIndexInitVTables();
        declareEntries();
        fpiHandle<fvDBObj> database;
        database.setNumber(kSysDb);
        fvContObj *box = new ("box", 0, 0, 0, database) fvContObj;
        ASSERT_TRUE(fpiIsStorePers(box)) << errors();
        boxHandle = fpiHandle<fvContObj>(box);
        oc = boxHandle.id().oc;
        // Page 0 and slot 0 name no particular object: the handle just says which container new
        // objects go to and where the holder walk begins.
        near = closed(fsmOID{kSysDb, oc, 0, 0});
        // Setup may leave messages behind; they are dropped so that a test sees its own.
        signalled().clear();
    }
    void TearDown() override {
        // Descriptors and objects are closed before the box handle is given up and the base class
        // shuts down, as they depend on both.
        for (fimIndexDesc *d : open_) fimCloseIndex(d);
        open_.clear();
        for (fomHandle &h : objects_)
            if (h.kind == 0 && h.ocb != nullptr) fimObj()->closeObj(&h);
        boxHandle.nullify();
        InitialisedSchema::TearDown();
    }

    static fomHandle closed(const fsmOID &oid) {
        fomHandle h{};
        h.kind = fomHandleClosed;
        h.oid = oid;
        return h;
    }

    // A stored index over the keys of `cls`, its two trees created; the
    // main tree's descriptor.
    fimIndexDesc *makeIndex(const std::vector<Key> &keys, bool unique, uint32_t cls = kItem,
                            fsmOID *indexId = nullptr) {
        fvKeyDesc *desc = new (boxHandle) fvKeyDesc(cls, unique);
        fpiHandle<fvKeyDesc> hd(desc);
        const ftmEntry *fieldEntry = ftmFindEntry(fpiTypeKeyField);
        for (const Key &k : keys) {
            fomHandle f{};
            EXPECT_EQ(fimObj()->createObj(fpiTypeKeyField, &near, &f), 1) << errors();
            uint8_t *data = static_cast<uint8_t *>(f.data);
            // The key field is written as raw data, not through its constructor, so a test can
            // store a member or code that a constructor might refuse. The four values go to
            // entries 2 to 5 of the class's layout, so their order here must match it.
            const uint32_t values[] = {k.classType, k.member, k.code, k.width};
            for (int r = 0; r < 4; r++)
                memcpy(data + fieldEntry->aligns[2 + r].offset, &values[r], 4);
            // The identifier is read while the object is open; the description then gets a handle
            // made from it.
            const fsmOID id = fimObj()->getObjId(&f);
            fimObj()->closeObj(&f);
            EXPECT_EQ(desc->addField(fpiHandle<fvKeyField>(fvId{id.db, id.oc, id.page, id.slot})),
                      1)
                << errors();
        }
        fvKeyedIndex *index = new (boxHandle) fvKeyedIndex;
        fpiHandle<fvKeyedIndex> hi(index);
        EXPECT_EQ(index->set_description(hd), 1) << errors();
        const fvId iid = hi.id();
        hi.nullify();
        hd.nullify();
        fomHandle h = closed(fsmOID{iid.db, iid.oc, iid.page, iid.slot});
        // Scope 5, trees in box, and no root page yet. The fields are written before the index is
        // opened because the shape builder reads them from the stored object.
        fimIndexObj fields{5, oc, ftm_schema_version_number(), 0, 0};
        EXPECT_EQ(fimWriteIndexObj(&h, &fields), fimSuccess) << errors();
        fimIndexDesc *d = nullptr;
        const fsmOID id = h.oid;
        // A definition that can't be turned into a shape fails here, so the caller gets a null
        // pointer before a tree is created, and indexId keeps its old value.
        if (fimOpenBT(&id, fimModeUpdate, 0, fimIndexShapeBuilder, &h, &d) != fimSuccess)
            return nullptr;
        open_.push_back(d);
        EXPECT_EQ(fimCreateBTree(d, 0), fimSuccess);
        // The root exists only once the tree is made, so the index object is written a second
        // time; otherwise it would still say 0, no tree.
        fields.root = d->icb->shape->root;
        EXPECT_EQ(fimWriteIndexObj(&h, &fields), fimSuccess);
        if (indexId != nullptr) *indexId = id;
        return d;
    }

    // An object of the class, open for update, with its count, notes and
    // title (buffer bytes; overflow text) set when given.
    fomHandle make(uint32_t cls, uint32_t count, const char *notes = nullptr,
                   const char *title = nullptr, const char *overflow = nullptr) {
        fomHandle h{};
        EXPECT_EQ(fimObj()->createObj(cls, &near, &h), 1) << errors();
        uint8_t *data = static_cast<uint8_t *>(h.data);
        uint32_t base = 0;
        if (!ftmFindOffset(cls, kItem, &base)) return h;  // no kind of the indexed class
        // Moves to the kItem part of the object, so the offsets below hold for subclasses as well.
        data += base;
        memcpy(data + offsetOf(kItem, mCount), &count, 4);
        if (notes != nullptr) setText(fimVArrayAt(data, offsetOf(kItem, mNotes)), notes);
        uint8_t *t = data + offsetOf(kItem, mTitle);
        // Copies at most 8 bytes and adds no zero: "short" fills 5 bytes, while "12345678" fills
        // the buffer and leaves it without a terminator. That full buffer is what sends a reader
        // on to the overflow array.
        if (title != nullptr) memcpy(t + offsetOf(kStr, mBuffer), title, strnlen(title, 8));
        if (overflow != nullptr) setText(fimVArrayAt(t, offsetOf(kStr, mOverflow)), overflow);
        objects_.push_back(h);
        return h;
    }
    static void setText(void *array, const char *text) {
        // The terminator is counted, so "b" takes two elements.
        const size_t n = strlen(text) + 1;
        char *chars = static_cast<char *>(fimObj()->newVar(array, unsigned(n), 1));
        ASSERT_NE(chars, nullptr) << errors();
        memcpy(chars, text, n);
    }

    int insert(fimIndexDesc *d, const fomHandle &object) {
        // An object that can't be keyed is not inserted, and the caller sees the result of the key
        // step, for example fimPositionSet for a string that is too long. A result from
        // fimNewIObj, such as fimEnd for a duplicate, means the key itself was fine.
        const int r = fimSetSrchKey(d, &d->key, &object);
        return r == fimSuccess ? fimNewIObj(d) : r;
    }
    int remove(fimIndexDesc *d, const fomHandle &object) {
        // The key is built from the object as it is now, so the indexed members mustn't have
        // changed since insert, or another entry would be sought.
        const int r = fimSetSrchKey(d, &d->key, &object);
        return r == fimSuccess ? fimDelIObj(d) : r;
    }

    // The string holders (class 4097) of the box.
    int holders() {
        const fomHandle start = near;
        fomItHandle it{};
        fomHandle item{};
        int n = 0;
        // Filtered to the holder class and run in mode 0. Tests compare the count with one taken
        // earlier instead of with a fixed number.
        fomResult r = fomIterC(&start, 0, 1, &it, &item, nullptr, fimStringHolderType);
        while (r == fomSuccess) {
            n++;
            r = fomNextCN(&it, &item, fomItSkipContObj, fomGetWS());
        }
        EXPECT_EQ(r, fomEnd) << errors();
        return n;
    }

    // The leaf entries in chain order, read in the page's machine type.
    std::vector<std::vector<uint8_t>> leafEntries(fimIndexDesc *d) {
        std::vector<std::vector<uint8_t>> out;
        int r = fimLinSrchBTree(d, 0);
        while (r == fimSuccess) {
            // The bytes are copied, so callers can go on using the entries after the pages are
            // unpinned.
            out.emplace_back(d->curEntry, d->curEntry + d->icb->shape->leafLen);
            fsmBC *before = d->curPage;
            r = fimNextIObj(d);
            // When the step moves to another leaf, the page just left still has its pin, which has
            // to be given back here; fimUnpinDesc at the end covers the last page.
            if (d->curPage != before) fimPgUnpin(before);
        }
        EXPECT_EQ(r, fimPositionSet);
        fimUnpinDesc(d);
        return out;
    }
    // The whole string of a prefix-form field of width 12 at the entry's start.
    std::string wholeOf(const std::vector<uint8_t> &e) {
        fimHolderRef ref{};
        // A field of width 12 is 8 bytes of prefix and a 4-byte holder reference. A zero reference
        // means that the prefix is the whole string, and at exactly 8 characters it has no
        // terminator, hence the bounded length.
        memcpy(&ref, e.data() + 8, 4);
        if (ref.page == 0 && ref.slot == 0)
            return std::string(reinterpret_cast<const char *>(e.data()),
                               strnlen(reinterpret_cast<const char *>(e.data()), 8));
        char *w = fimRetrieveString(kSysDb, oc, ref, 15);
        // A holder that can't be read shows as "<gone>" so that comparisons fail with a readable
        // text.
        std::string s = w != nullptr ? w : "<gone>";
        free(w);
        return s;
    }

    fpiHandle<fvContObj> boxHandle;
    uint16_t oc = 0;
    fomHandle near{};

private:
    std::vector<fimIndexDesc *> open_;
    std::vector<fomHandle> objects_;
};

std::string oidText(const fomHandle &h) {
    // getObjId takes a non-const handle, so it works on a copy. The result has the form
    // db-oc-page-slot in which the messages name an object.
    fomHandle c = h;
    const fsmOID o = fimObj()->getObjId(&c);
    return std::to_string(o.db) + "-" + std::to_string(o.oc) + "-" + std::to_string(o.page) + "-" +
           std::to_string(o.slot);
}

// ---- Shapes ---------------------------------------------------------------------------

TEST_F(IndexObjects, ShapesFromTheStoredIndexGiveEntryLengthsAndSearchFields) {
    fsmOID id{};
    fimIndexDesc *nonUnique = makeIndex({{mCount, fimKeyUint32, 4}}, false, kItem, &id);
    ASSERT_NE(nonUnique, nullptr) << errors();
    const fimIShape *s = nonUnique->icb->shape;
    // A leaf entry is the 4-byte count, an 8-byte identifier and a 4-byte class: 16 bytes in 3
    // fields. An interior entry has a child page number in the last place, also 16.
    EXPECT_EQ(s->leafLen, 16);
    EXPECT_EQ(s->interiorLen, 16);
    EXPECT_EQ(s->nFields, 3);
    EXPECT_EQ(s->classType, kItem);
    EXPECT_EQ(s->shapeType, fpiTypeKeyedIndex);
    EXPECT_EQ(s->container, oc);
    EXPECT_EQ(s->scope, 5);
    EXPECT_EQ(s->fields[0].memberOffset, offsetOf(kItem, mCount));
    const fomHandle a = make(kItem, 7);
    ASSERT_EQ(fimSetSrchKey(nonUnique, &nonUnique->key, &a), fimSuccess) << errors();
    // Without uniqueness, equal counts are told apart by the object identifier, so both fields
    // take part in the search. The unique index below searches by the count alone.
    EXPECT_EQ(nonUnique->key.inUse, 2);
    EXPECT_EQ(nonUnique->key.positioning, 2);

    fimIndexDesc *unique = makeIndex({{mCount, fimKeyUint32, 4}}, true);
    ASSERT_NE(unique, nullptr);
    ASSERT_EQ(fimSetSrchKey(unique, &unique->key, &a), fimSuccess);
    EXPECT_EQ(unique->key.inUse, 1);
    EXPECT_EQ(unique->key.positioning, 1);

    // The identifier tree of the same index object.
    fomHandle h = closed(id);
    fimIndexDesc *o = nullptr;
    ASSERT_EQ(fimOpenBT(&id, fimModeUpdate, 1, fimOidShapeBuilder, &h, &o), fimSuccess);
    EXPECT_EQ(o->icb->shape->leafLen, 12);
    EXPECT_TRUE(o->icb->flags & fimIcbOidTree);
    EXPECT_EQ(o->icb->shape->container, oc);
    // Opened directly and not through makeIndex, so it isn't in open_ and TearDown wouldn't close
    // it.
    fimCloseIndex(o);
}

TEST_F(IndexObjects, AnIndexWithoutItsDescriptionOrWithABadMemberIsImproperlyDefined) {
    // A member the class does not have.
    fsmOID id{};
    // The key fields are stored without complaint; member 99 is missed when the shape is built, so
    // makeIndex returns null.
    EXPECT_EQ(makeIndex({{99, fimKeyUint32, 4}}, false, kItem, &id), nullptr);
    EXPECT_THAT(numbers(), ::testing::Contains(2156u));
    // An index object without a description.
    signalled().clear();
    fvKeyedIndex *index = new (boxHandle) fvKeyedIndex;
    fpiHandle<fvKeyedIndex> hi(index);
    const fvId iid = hi.id();
    hi.nullify();
    fomHandle h = closed(fsmOID{iid.db, iid.oc, iid.page, iid.slot});
    fimICB icb{};
    EXPECT_EQ(fimGetIndexShape(&h, &icb, 0), 0);
    // A failed build must leave no half-made shape in the control block.
    EXPECT_EQ(icb.shape, nullptr);
    EXPECT_THAT(numbers(), ::testing::Contains(2156u));
}

// ---- Search keys from objects ------------------------------------------------------------

TEST_F(IndexObjects, StringsThatCannotBeIndexedLeaveTheObjectOutWithTheirMessage) {
    fimIndexDesc *d = makeIndex({{mTitle, fimKeyFixed20, 8}}, false);
    ASSERT_NE(d, nullptr) << errors();
    struct Case {
        const char *title, *overflow;
        int result;
        uint32_t message;
    } cases[] = {
        {"short", nullptr, fimSuccess, 0},
        // A full buffer: the text is the overflow array's, longer than 8.
        {"12345678", "a title longer than eight", fimPositionSet, 2185},
        // A full buffer and no overflow text: a null string.
        {"12345678", nullptr, fimPositionSet, 2189},
        {"12345678", "12345678", fimSuccess, 0},
    };
    for (const Case &c : cases) {
        signalled().clear();
        // A buffer with a free byte holds the whole title, so "short" is indexed as it stands.
        // When all 8 bytes are full, the overflow array is the text: 25 characters don't fit the
        // 8-byte field, no array means a null string, and "12345678" just fits.
        const fomHandle o = make(kItem, 1, nullptr, c.title, c.overflow);
        EXPECT_EQ(insert(d, o), c.result) << c.title;
        if (c.message == 0) {
            EXPECT_TRUE(signalled().empty()) << errors();
        } else {
            ASSERT_EQ(numbers(), std::vector<uint32_t>{c.message});
            EXPECT_THAT(lastText(), HasSubstr(oidText(o)));
        }
    }
    // Two of the four objects were accepted; the refused ones left no entry behind.
    EXPECT_EQ(leafEntries(d).size(), 2u);

    // A variable string in fixed form longer than the field.
    fimIndexDesc *v = makeIndex({{mNotes, fimKeyFixed16, 8}}, false);
    signalled().clear();
    const fomHandle longNotes = make(kItem, 1, "more than eight characters");
    EXPECT_EQ(insert(v, longNotes), fimPositionSet);
    EXPECT_EQ(numbers(), std::vector<uint32_t>{2185});
    EXPECT_TRUE(leafEntries(v).empty());
}

TEST_F(IndexObjects, AnUnsetVariableStringIsIndexedAsTheEmptyString) {
    fimIndexDesc *d = makeIndex({{mNotes, fimKeyPrefix15, 12}}, true);
    ASSERT_NE(d, nullptr) << errors();
    const fomHandle unset = make(kItem, 1);
    const fomHandle set = make(kItem, 2, "b");
    ASSERT_EQ(insert(d, unset), fimSuccess) << errors();
    ASSERT_EQ(insert(d, set), fimSuccess) << errors();
    // Unset notes are found under the key "", so an object without text still has its place in the
    // index.
    fimSetKeyData(d, 0, fimOpEQ, "");
    EXPECT_EQ(fimSrchBTree(d, 0), fimSuccess);
    EXPECT_EQ(fimGetOID(d).page, fimObj()->getObjId(const_cast<fomHandle *>(&unset)).page);
    fimUnpinDesc(d);
    // A second object without notes is an equal key of the unique index.
    EXPECT_EQ(insert(d, make(kItem, 3)), fimEnd);
}

TEST_F(IndexObjects, SubclassObjectsAreIndexedUnderTheirOwnClassAndOthersAreNotCompared) {
    fimIndexDesc *d = makeIndex({{mCount, fimKeyUint32, 4}}, false);
    ASSERT_NE(d, nullptr) << errors();
    // Not const, because the test changes the object's count later and fimCompareObj takes a plain
    // pointer.
    fomHandle sub = make(kSub, 42);
    ASSERT_EQ(insert(d, sub), fimSuccess) << errors();
    const auto entries = leafEntries(d);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(fimGetUint32(entries[0].data()), 42u);
    // Bytes 12 to 15 follow the 4-byte count and the 8-byte identifier. They name the object's own
    // class, kSub, though the index is defined on kItem.
    EXPECT_EQ(fimGetUint32(entries[0].data() + 12), kSub);

    // Positioned on the entry, the object compares equal until it changes.
    ASSERT_EQ(fimSetSrchKey(d, &d->key, &sub), fimSuccess);
    ASSERT_EQ(fimSrchBTree(d, 0), fimSuccess);
    EXPECT_EQ(fimCompareObj(d, &sub), fimSuccess);
    // The count is changed in the object's memory alone. The entry still holds 42, so comparing it
    // with 43 must report a difference.
    const uint32_t changed = 43;
    memcpy(static_cast<uint8_t *>(sub.data) + offsetOf(kItem, mCount), &changed, 4);
    EXPECT_EQ(fimCompareObj(d, &sub), fimPositionSet);
    const fomHandle other = make(kOther, 0);
    EXPECT_EQ(fimCompareObj(d, &other), fimPositionSet);
    fimUnpinDesc(d);

    // An object of a class that is no kind of the indexed class gets no
    // entry and no message.
    signalled().clear();
    // The refusal comes from fimSetSrchKey, so nothing is inserted. Unlike a string that doesn't
    // fit, an unrelated class is an ordinary case and signals no message.
    EXPECT_EQ(insert(d, other), fimPositionSet);
    EXPECT_TRUE(signalled().empty());
    EXPECT_EQ(leafEntries(d).size(), 1u);
}

// ---- Prefix-form strings and their holders ------------------------------------------------

TEST_F(IndexObjects, PrefixStringsKeepTheirWholeTextInHolderObjectsOfTheTreesContainer) {
    fimIndexDesc *d = makeIndex({{mNotes, fimKeyPrefix15, 12}}, false);
    ASSERT_NE(d, nullptr) << errors();
    const int before = holders();
    ASSERT_EQ(insert(d, make(kItem, 1, "abcdefgh")), fimSuccess) << errors();
    EXPECT_EQ(holders(), before);
    auto entries = leafEntries(d);
    ASSERT_EQ(entries.size(), 1u);
    // Exactly the prefix's length: no zero byte, a zero reference.
    EXPECT_EQ(std::string(entries[0].begin(), entries[0].begin() + 8), "abcdefgh");
    EXPECT_THAT(std::vector<uint8_t>(entries[0].begin() + 8, entries[0].begin() + 12),
                ElementsAre(0, 0, 0, 0));

    for (const char *text : {"abcdefghZZZ", "abcdefghAAA", "abcdefgh-middle", "ab"})
        ASSERT_EQ(insert(d, make(kItem, 2, text)), fimSuccess) << errors();
    // Three of the four new strings are longer than 8 bytes and get a holder each; "ab" fits in
    // its prefix and needs none.
    EXPECT_EQ(holders(), before + 3);
    entries = leafEntries(d);
    std::vector<std::string> texts;
    // The stored order is read back through the holders. Four strings share the prefix "abcdefgh",
    // so what follows decides: the end of the string comes first, then '-', 'A' and 'Z' by
    // character code.
    for (const auto &e : entries) texts.push_back(wholeOf(e));
    // Equal prefixes are ordered by the whole strings.
    EXPECT_THAT(texts,
                ElementsAre("ab", "abcdefgh", "abcdefgh-middle", "abcdefghAAA", "abcdefghZZZ"));

    // Deleting the entries deletes their holders.
    for (size_t i = 0; i < entries.size(); i++) {
        // The whole text and the identifier at byte 12 together name one entry; the prefix alone
        // would fit four of them.
        fimSetKeyData(d, 0, fimOpEQ, texts[i].c_str());
        fsmOID oid{};
        memcpy(&oid, entries[i].data() + 12, 8);
        fimSetKeyData(d, 1, fimOpEQ, &oid);
        // The last one leaves an empty root leaf (2002).
        ASSERT_EQ(fimDelIObj(d), i + 1 < entries.size() ? fimSuccess : fimPositionSet)
            << texts[i] << errors();
        EXPECT_TRUE(signalled().empty()) << errors();
    }
    EXPECT_TRUE(leafEntries(d).empty());
    EXPECT_EQ(holders(), before);
}

// Counts the objects the index manager opens.
int opens = 0;
// At file scope, like opens, because the replacement function is a lambda without captures that
// must convert to a plain function pointer.
fimObjectCalls counting;

TEST_F(IndexObjects, AStringThatFitsItsPrefixComparesWithoutOpeningAnObject) {
    fimIndexDesc *d = makeIndex({{mNotes, fimKeyPrefix15, 12}}, true);
    ASSERT_NE(d, nullptr) << errors();
    for (const char *text : {"abcdefgh", "abcdefgh-long", "abcd", "zz"})
        ASSERT_EQ(insert(d, make(kItem, 1, text)), fimSuccess) << errors();
    static const fimObjectCalls *real = fimObj();
    // The table is copied and a single call replaced, so the others still go straight to the real
    // ones. The lambda can use real without capturing it because real is static.
    counting = *real;
    counting.openObj = [](fomHandle *h, int mode) {
        opens++;
        return real->openObj(h, mode);
    };
    // Puts the real table back however the test ends, also when an ASSERT returns early, and
    // before TearDown closes objects through it.
    struct Restore {
        ~Restore() { fimSetObjectCalls(real); }
    } restore;
    fimSetObjectCalls(&counting);
    struct Case {
        const char *key;
        int result, opened;
    } cases[] = {{"abcd", fimSuccess, 0},
                 {"zz", fimSuccess, 0},
                 // Equal to a long key's prefix: its holder decides.
                 {"abcdefgh", fimSuccess, 1},
                 {"abcdefgh-long", fimSuccess, 1},
                 {"abcdefgh-lone", fimPositionSet, 1}};
    for (const Case &c : cases) {
        opens = 0;
        fimSetKeyData(d, 0, fimOpEQ, c.key);
        EXPECT_EQ(fimSrchBTree(d, 0), c.result) << c.key;
        fimUnpinDesc(d);
        // The expected column says whether an object was opened, not how often, since a search may
        // compare with the long key more than once.
        EXPECT_EQ(opens > 0, c.opened != 0) << c.key;
    }
}

TEST_F(IndexObjects, AHolderThatCannotBeReadFailsTheComparisonWith2622) {
    fimIndexDesc *d = makeIndex({{mNotes, fimKeyPrefix15, 12}}, true);
    ASSERT_NE(d, nullptr) << errors();
    ASSERT_EQ(insert(d, make(kItem, 1, "abcdefgh-long")), fimSuccess) << errors();
    const auto entries = leafEntries(d);
    fimHolderRef ref{};
    memcpy(&ref, entries[0].data() + 8, 4);
    // The holder is removed behind the index's back, so the entry keeps a reference that leads
    // nowhere.
    ASSERT_EQ(fimDeleteVString(kSysDb, oc, ref), fimSuccess) << errors();
    signalled().clear();
    // Shares the 8-byte prefix with the stored key, which forces the comparison to go to the
    // missing holder. The search must then return 0, an error, and not the fimPositionSet of a key
    // that simply isn't there.
    fimSetKeyData(d, 0, fimOpEQ, "abcdefgh-other");
    EXPECT_EQ(fimSrchBTree(d, 0), 0);
    EXPECT_THAT(numbers(), ::testing::Contains(2622u));
}

TEST_F(IndexObjects, ASeparatorCopiedFromALongLeafKeyOwnsASecondHolder) {
    fimIndexDesc *d = makeIndex({{mNotes, fimKeyPrefix15, 12}}, false);
    ASSERT_NE(d, nullptr) << errors();
    const int before = holders();
    std::vector<fomHandle> objects;
    // Read once and used to the end: the root keeps its page number when the tree gains a level
    // and when it shrinks back.
    const uint32_t root = d->icb->shape->root;
    auto rootLevel = [&] {
        fsmBC *b = fimGetPage(d, root, fimPgRead);
        const int level = b->pgp[fimPgLevel];
        fimPgUnpin(b);
        return level;
    };
    char text[32];
    // Inserts until the first split raises the root from level 0 to 1. The limit of 5000 only
    // stops the loop if no split happens, and the ASSERT after it reports that.
    for (int i = 0; i < 5000 && rootLevel() == 0; i++) {
        // "prefix--" is exactly 8 characters, so the keys agree in their prefix and each needs a
        // holder; the number keeps them distinct.
        snprintf(text, sizeof text, "prefix--%05d-long", i);
        objects.push_back(make(kItem, uint32_t(i), text));
        ASSERT_EQ(insert(d, objects.back()), fimSuccess) << errors();
    }
    ASSERT_EQ(rootLevel(), 1);
    const size_t n = objects.size();
    // One holder for each inserted key and one more for the separator that the split copied up
    // into the root.
    EXPECT_EQ(holders(), before + int(n) + 1);
    // The root's entry 1 and the right leaf's first entry hold the same
    // whole string in two different holders.
    fsmBC *b = fimGetPage(d, root, fimPgRead);
    // Interior entries: key (12), identifier (8), child page (4).
    std::vector<uint8_t> sep(b->pgp + fimPgFirstInterior, b->pgp + fimPgFirstInterior + 24);
    // The child page follows the 12-byte key and the 8-byte identifier, at byte 20 of the interior
    // entry.
    const uint32_t right = fimPageU32(b->pgp, b->pgp + fimPgFirstInterior + 20);
    fimPgUnpin(b);
    b = fimGetPage(d, right, fimPgRead);
    std::vector<uint8_t> first(b->pgp + fimPgHeaderSize, b->pgp + fimPgHeaderSize + 24);
    fimPgUnpin(b);
    EXPECT_NE(std::vector<uint8_t>(sep.begin() + 8, sep.begin() + 12),
              std::vector<uint8_t>(first.begin() + 8, first.begin() + 12));
    EXPECT_EQ(wholeOf(sep), wholeOf(first));
    // wholeOf gives "<gone>" for an unreadable holder, so two missing ones would compare equal;
    // finding "-long" shows that the text was really read.
    EXPECT_THAT(wholeOf(sep), HasSubstr("-long"));

    // Deleting every entry deletes every holder, the separator's too.
    for (size_t i = 0; i < n; i++)
        ASSERT_EQ(remove(d, objects[i]), i + 1 < n ? fimSuccess : fimPositionSet) << errors();
    EXPECT_TRUE(leafEntries(d).empty());
    // With its entries gone, the root is a leaf again, and the count below shows that the
    // separator's holder went too.
    EXPECT_EQ(rootLevel(), 0);
    EXPECT_EQ(holders(), before);
}

// ---- Key descriptions against the schema ---------------------------------------------------

TEST_F(IndexObjects, AKeyDescriptionOfARemovedClassIsToBeDeletedAndARenumberedOneIsRewritten) {
    fsmOID goneId{}, oldId{};
    ASSERT_NE(makeIndex({{mCount, fimKeyInt32, 4, kGone}}, false, kGone, &goneId), nullptr)
        << errors();
    ASSERT_NE(makeIndex({{mCount, fimKeyInt32, 4, kOld}}, false, kOld, &oldId), nullptr)
        << errors();
    fimIndexDesc *current = makeIndex({{mCount, fimKeyUint32, 4}}, false);
    ASSERT_NE(current, nullptr);

    fomHandle h = closed(current->icb->indexId);
    // Starts at -1 so that the 0 expected from a valid description must have been set by the call.
    int status = -1;
    uint32_t cls = 0;
    EXPECT_EQ(fimValidateIndexKeyDesc(&h, &status, &cls), fimSuccess) << errors();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(cls, kItem);

    // Removed only after its index was built, since the shape needs the class. The call still
    // succeeds for such an index and reports what to do through status.
    ASSERT_EQ(ftmRemoveEntry(kGone), ftmOK);
    h = closed(goneId);
    EXPECT_EQ(fimValidateIndexKeyDesc(&h, &status, &cls), fimSuccess) << errors();
    EXPECT_EQ(status, fimKeyDescDelete);
    EXPECT_EQ(cls, kGone);

    h = closed(oldId);
    EXPECT_EQ(fimValidateIndexKeyDesc(&h, &status, &cls), fimSuccess) << errors();
    EXPECT_EQ(status, 0);
    // The call gives back the number it found, kOld, although it has rewritten the description to
    // kNew.
    EXPECT_EQ(cls, kOld);
    // The description and its key field now name the new number.
    fomHandle desc{};
    // Follows the link from the index to its description; the object is closed at once because
    // only its identifier is needed to open it through the typed handle.
    ASSERT_EQ(fimObj()->getAssoc(&h, fimKeyDescLink, &desc, fimModeRead), 1);
    fimObj()->closeObj(&desc);
    const fvId did = fciGetObjId(&desc);
    const fpiHandle<fvKeyDesc> d2(did);
    ASSERT_TRUE(d2.open(fvcRead));
    EXPECT_EQ(d2->getTypeN(), kNew);
    const fpiHandle<fvKeyField> f(d2->field(0).id);
    ASSERT_TRUE(f.open(fvcRead));
    EXPECT_EQ(f->getTypeN(), kNew);

    // The schema version is recorded.
    fimIndexObj fields{};
    ASSERT_EQ(fimUpdateIndexSchemaVersion(&h), fimSuccess);
    ASSERT_EQ(fimReadIndexObj(&h, &fields), fimSuccess);
    EXPECT_EQ(fields.schemaVersion, ftm_schema_version_number());
}

// ---- Search keys from predicates and from entries ---------------------------------------------

TEST_F(IndexObjects, APredicatesFieldsOnTheKeyBecomeASearchKeyInKeyOrder) {
    fsmOID id{};
    fimIndexDesc *d = makeIndex({{mCount, fimKeyUint32, 4}, {mNotes, fimKeyPrefix15, 12}}, true,
                                kItem, &id);
    ASSERT_NE(d, nullptr) << errors();
    // These have to be named variables, because the predicates hold pointers to them. memberOther
    // belongs to kOther and must find no place in the key.
    const uint32_t count = 5, memberCount = mCount, memberNotes = mNotes, memberOther = 31;
    const fimPredField pred[] = {
        // The notes by a fixed-form code: both are string codes.
        {kItem, fimKeyFixed16, 1, &memberNotes, fimOpEQ, "abc"},
        {kOther, fimKeyInt32, 1, &memberOther, fimOpEQ, &count},
        {kItem, fimKeyUint32, 1, &memberCount, fimOpGE, &count},
    };
    fomHandle h = closed(id);
    fimSearchKey key{};
    ASSERT_EQ(fimBuildSearchKey(pred, 3, &h, &key), fimSuccess) << errors();
    // Three predicates give two fields: the one on kOther is dropped, and the others swap places,
    // since the key has the count before the notes.
    ASSERT_EQ(key.inUse, 2);
    EXPECT_EQ(key.fields[0].path[0], mCount);
    EXPECT_EQ(key.fields[0].op, uint32_t(fimOpGE));
    // The address is compared, not the number: the search key points at the caller's value, so
    // that value must live as long as the key is used.
    EXPECT_EQ(key.fields[0].searchValue, &count);
    EXPECT_EQ(key.fields[1].path[0], mNotes);
    EXPECT_STREQ(static_cast<const char *>(key.fields[1].searchValue), "abc");
    // Positioned by the key's order: the lower bound on the first field
    // ends the positioning fields.
    fimDoFreeIkKey(&d->key);
    // A plain copy of the structure, so d now holds what the built key held, and key isn't freed
    // on its own. The key that d had before was freed first.
    d->key = key;
    fimFindStartKey(d);
    EXPECT_EQ(d->key.positioning, 1);

    fimSearchKey none{};
    // With no predicate on the index's fields the call still succeeds and gives a key with no
    // field in use; the caller has to look at inUse.
    ASSERT_EQ(fimBuildSearchKey(pred + 1, 1, &h, &none), fimSuccess);
    EXPECT_EQ(none.inUse, 0);
    fimDoFreeIkKey(&none);
}

TEST_F(IndexObjects, ASearchKeyFromAnEntryTakesTheWholeStringOfItsHolder) {
    fimIndexDesc *d = makeIndex({{mNotes, fimKeyPrefix15, 12}}, true);
    ASSERT_NE(d, nullptr) << errors();
    ASSERT_EQ(insert(d, make(kItem, 1, "abcdefgh-whole")), fimSuccess) << errors();
    fimSetKeyData(d, 0, fimOpEQ, "abcdefgh-whole");
    // Sets d on the entry from which the key is then made, so the string must come from the stored
    // entry and its holder.
    ASSERT_EQ(fimSrchBTree(d, 0), fimSuccess);
    fimSearchKey k{};
    ASSERT_EQ(fimInitSrchKeyFromShape(d, &k), fimSuccess) << errors();
    EXPECT_STREQ(static_cast<const char *>(k.fields[0].searchValue), "abcdefgh-whole");
    fimDoFreeIkKey(&k);
    // Without its holder the entry gives no key.
    fimHolderRef ref{};
    // The reference is copied out of bytes 8 to 11 of the entry before the descriptor is unpinned.
    memcpy(&ref, d->entry + 8, 4);
    fimUnpinDesc(d);
    ASSERT_EQ(fimDeleteVString(kSysDb, oc, ref), fimSuccess);
    signalled().clear();
    EXPECT_EQ(fimInitSrchKeyFromShape(d, &k), fimEnd);
    EXPECT_THAT(numbers(), ::testing::Contains(2622u));
    // The key is freed after the failed call as well, since it may have been filled in part.
    fimDoFreeIkKey(&k);
}

}  // namespace
