// Objects, handles and associations through libfvst, bound by name as a
// virtual machine binds them, on StRec objects of the program's federation.
#include <string.h>

#include <algorithm>
#include <functional>
#include <set>

#include "fvst_classes.h"

namespace {

using fvsttest::classes;
using fvsttest::dbOcOf;
using fvsttest::Errors;
using fvsttest::kSystemDb;
using fvsttest::StRec;

using Objects = fvsttest::InTransaction;

// The identifier words of an open or identifier record.
struct Words {
    unsigned dbOc, pageSlot;
};
Words wordsOf(fvstHandle *h, void *ctx) {
    return {FVST_BIND(stglueGetHandleContainerNumber)(h, ctx),
            FVST_BIND(stglueGetHandleObjectNumber)(h, ctx)};
}

TEST_F(Objects, CloseDoesNothingForNullOrIdentifierRecordsAndReportsAFreshOne) {
    auto close = FVST_BIND(stglueCloseObj);
    EXPECT_EQ(close(nullptr, ctx), 0);
    EXPECT_TRUE(Errors::take().empty());

    fvstHandle *h = newRec(7);
    const Words w = wordsOf(h, ctx);
    ASSERT_EQ(close(h, ctx), 1);
    EXPECT_EQ(h->handle.kind, 1);
    // Closing the identifier record again changes nothing and says nothing.
    EXPECT_EQ(close(h, ctx), 0);
    EXPECT_EQ(h->handle.kind, 1);
    EXPECT_EQ(wordsOf(h, ctx).pageSlot, w.pageSlot);
    EXPECT_TRUE(Errors::take().empty());

    // A fresh record holds nothing: the C interface reports it.
    EXPECT_EQ(close(record(), ctx), 0);
    const std::vector<unsigned> seen = Errors::numbers();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_LT(seen[0], 16000u);
}

TEST_F(Objects, CreatedObjectsAreNamedFoundAndTheirIdentifierWordsAgree) {
    fvstHandle *h = newRec(41, 1);
    const Words w = wordsOf(h, ctx);
    EXPECT_EQ(w.dbOc >> 16, kSystemDb);
    EXPECT_NE(w.pageSlot, 0u);
    EXPECT_EQ(FVST_BIND(stglueGetHandlePageNumber)(h, ctx), w.pageSlot >> 16);
    EXPECT_EQ(FVST_BIND(stglueGetHandleSlotNumber)(h, ctx), w.pageSlot & 0xFFFF);
    EXPECT_EQ(FVST_BIND(stglueGetOC)(h, ctx), w.dbOc & 0xFFFF);
    EXPECT_EQ(FVST_BIND(stglueGetObjOpenMode)(h, ctx), 2);
    EXPECT_EQ(FVST_BIND(stglueGetObjTypeN)(h, ctx), classes().rec);
    EXPECT_EQ(FVST_BIND(stglueIsKindOf)(classes().rec, w.dbOc, w.pageSlot, ctx), 1);
    EXPECT_EQ(FVST_BIND(stglueIsKindOf)(1001, w.dbOc, w.pageSlot, ctx), 1);
    EXPECT_EQ(FVST_BIND(stglueIsKindOf)(fvsttest::kSTStringClass, w.dbOc, w.pageSlot, ctx), 0);
    EXPECT_STREQ(FVST_BIND(stglueTypeName)(w.dbOc, w.pageSlot, ctx), "StRec");
    // The page and slot words of the form "2" count by their low 16 bits.
    EXPECT_STREQ(FVST_BIND(stglueTypeName2)(w.dbOc, (w.pageSlot >> 16) | 0x50000u,
                                            (w.pageSlot & 0xFFFF) | 0xABC0000u, ctx),
                 "StRec");

    // Named in the database's scope, committed, and found again.
    fvstHandle *scope = record();
    ASSERT_EQ(FVST_BIND(stglueSetHandleByDBID)(scope, kSystemDb, ctx), scope);
    ASSERT_EQ(FVST_BIND(stglueNameObj)(h, scope, "answer", ctx), 1);
    EXPECT_STREQ(FVST_BIND(stglueGetObjName)(h, scope, ctx), "answer");
    ASSERT_NO_FATAL_FAILURE(commitAndBegin());
    fvstHandle *found = record();
    ASSERT_EQ(FVST_BIND(stglueLookupObj)(scope, "answer", 1, found, ctx), 1);
    EXPECT_EQ(FVST_BIND(stglueGetObjOpenMode)(found, ctx), 1);
    const StRec *r = static_cast<const StRec *>(FVST_BIND(stglueGetObjPtr)(found, ctx));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->key, 41);
    EXPECT_EQ(wordsOf(found, ctx).pageSlot, w.pageSlot);
    // A name that is not there: 0 and an empty record.
    fvstHandle *none = record();
    EXPECT_EQ(FVST_BIND(stglueLookupObj)(scope, "no such name", 1, none, ctx), 0);
    EXPECT_EQ(data(none), nullptr);
}

TEST_F(Objects, IdentifierPartsAreSetAndReadWordByWord) {
    fvstHandle *h = newRec(1);
    const Words w = wordsOf(h, ctx);
    ASSERT_EQ(FVST_BIND(stglueCloseObj)(h, ctx), 1);

    // The one-step and two-step assignments give the same record, whose
    // object's shape number the "Plus" forms answer.
    fvstHandle *one = record();
    fvstHandle *two = record();
    EXPECT_EQ(FVST_BIND(stglueSetHandleOidByPartsPlus)(one, w.dbOc, w.pageSlot, ctx),
              classes().rec);
    EXPECT_EQ(FVST_BIND(stglueSetHandleOidByPartsPlus2)(two, w.dbOc, w.pageSlot >> 16,
                                                        w.pageSlot & 0xFFFF, ctx),
              classes().rec);
    auto same = [&](fvstHandle *a, fvstHandle *b) {
        return a->handle.kind == b->handle.kind && wordsOf(a, ctx).dbOc == wordsOf(b, ctx).dbOc &&
               wordsOf(a, ctx).pageSlot == wordsOf(b, ctx).pageSlot;
    };
    EXPECT_TRUE(same(one, two));
    EXPECT_EQ(FVST_BIND(stglueSetHandleOidByParts2)(two, w.dbOc, (w.pageSlot >> 16) | 0x10000u,
                                                    (w.pageSlot & 0xFFFF) | 0x20000u, ctx),
              two);
    EXPECT_TRUE(same(one, two));

    // Page and slot replaced, database and container kept.
    EXPECT_EQ(FVST_BIND(stglueSetHandleObjectNumber)(two, 3u << 16 | 5u, ctx), two);
    EXPECT_EQ(wordsOf(two, ctx).dbOc, w.dbOc);
    EXPECT_EQ(wordsOf(two, ctx).pageSlot, 3u << 16 | 5u);
    EXPECT_EQ(FVST_BIND(stglueSetHandlePageSlot)(two, 0x70009u, 0x10002u, ctx), two);
    EXPECT_EQ(wordsOf(two, ctx).pageSlot, 9u << 16 | 2u);

    // An identifier record the Smalltalk side owns.
    fvId id{7, 8, 1, 2};
    FVST_BIND(stglueSetOidObjectNumber)(&id, 3u << 16 | 5u, ctx);
    EXPECT_EQ(id.db, 7);
    EXPECT_EQ(id.oc, 8);
    EXPECT_EQ(id.page, 3);
    EXPECT_EQ(id.slot, 5);
    EXPECT_EQ(FVST_BIND(stglueGetOidContainerNumber)(&id, ctx), 7u << 16 | 8u);
    EXPECT_EQ(FVST_BIND(stglueGetOidObjectNumber)(&id, ctx), 3u << 16 | 5u);
    EXPECT_TRUE(Errors::take().empty());
}

TEST_F(Objects, GetObjectOnAFreshRecordReportsTheCloseAndStillOpensForUpdate) {
    fvstHandle *h = newRec(12);
    const Words w = wordsOf(h, ctx);
    ASSERT_EQ(FVST_BIND(stglueCloseObj)(h, ctx), 1);

    for (int form = 1; form <= 2; ++form) {
        SCOPED_TRACE(form);
        fvstHandle *fresh = record();
        const StRec *r = static_cast<const StRec *>(
            form == 1 ? FVST_BIND(stglueGetObject)(fresh, w.dbOc, w.pageSlot, ctx)
                      : FVST_BIND(stglueGetObject2)(fresh, w.dbOc, w.pageSlot >> 16,
                                                    w.pageSlot & 0xFFFF, ctx));
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->key, 12);
        EXPECT_EQ(FVST_BIND(stglueGetObjOpenMode)(fresh, ctx), 2);
        EXPECT_EQ(Errors::numbers().size(), 1u);
        // On an open record: closed, then opened again, without a word.
        ASSERT_NE(FVST_BIND(stglueGetObject)(fresh, w.dbOc, w.pageSlot, ctx), nullptr);
        EXPECT_TRUE(Errors::take().empty());
    }
    // An identifier record is opened by GetObjPtr.
    fvstHandle *byId = record();
    FVST_BIND(stglueSetHandleOidByParts)(byId, w.dbOc, w.pageSlot, ctx);
    const StRec *r = static_cast<const StRec *>(FVST_BIND(stglueGetObjPtr)(byId, ctx));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->key, 12);
    EXPECT_EQ(byId->handle.kind, 0);
    // An open record's data comes back as held.
    EXPECT_EQ(FVST_BIND(stglueGetObjPtr)(byId, ctx), r);
}

TEST_F(Objects, CopyAnswersOneAlsoWhenRefused) {
    fvstHandle *h = newRec(5);
    fvstHandle *copy = record();
    EXPECT_EQ(FVST_BIND(stglueCopyObj)(h, h, copy, ctx), 1);
    ASSERT_NE(data(copy), nullptr) << numbers(Errors::take());
    EXPECT_EQ(data(copy)->key, 5);
    EXPECT_NE(wordsOf(copy, ctx).pageSlot, wordsOf(h, ctx).pageSlot);
    // A class without a C++ virtual table (as every Smalltalk class) has
    // no copy hook to run: the copy is made and the kernel says so (69).
    for (const fvsttest::Signalled &s : Errors::take()) EXPECT_EQ(s.number, 69u) << s.text;

    // A record that holds nothing cannot be copied: still 1, the handler
    // and the empty out record tell.
    fvstHandle *nothing = record();
    fvstHandle *out = record();
    EXPECT_EQ(FVST_BIND(stglueCopyObj)(nothing, h, out, ctx), 1);
    EXPECT_FALSE(Errors::take().empty());
    EXPECT_EQ(data(out), nullptr);
    EXPECT_EQ(wordsOf(out, ctx).pageSlot, 0u);
}

TEST_F(Objects, AssociationLinksAreAddedFoundWalkedAndRemoved) {
    const unsigned links = classes().links;
    fvstHandle *from = newRec(0);
    fvstHandle *a = newRec(1);
    fvstHandle *b = newRec(2);
    fvstHandle *out = record();
    // No link yet: found nowhere, and nothing reported.
    EXPECT_EQ(FVST_BIND(stglueFindAssoc)(from, links, out, 1, ctx), 0);
    EXPECT_EQ(FVST_BIND(stglueIsAssocExist)(from, links, nullptr, ctx), 0);
    EXPECT_TRUE(Errors::take().empty());

    ASSERT_EQ(FVST_BIND(stglueAddAssoc)(from, links, a, ctx), 1);
    ASSERT_EQ(FVST_BIND(stglueAddAssoc)(from, links, b, ctx), 1);
    EXPECT_EQ(FVST_BIND(stglueIsAssocExist)(from, links, b, ctx), 1);
    EXPECT_EQ(FVST_BIND(stglueIsAssocExist)(from, links, nullptr, ctx), 1);
    ASSERT_EQ(FVST_BIND(stglueFindAssoc)(from, links, out, 1, ctx), 1);
    ASSERT_NE(data(out), nullptr);
    EXPECT_TRUE(data(out)->key == 1 || data(out)->key == 2);

    fciIterator *itr = static_cast<fciIterator *>(
        calloc(1, size_t(FVST_BIND(stglueRecordSize)(fvstRecordIterator))));
    ASSERT_EQ(FVST_BIND(stglueAssocItrInit)(from, links, 1, itr, ctx), 1);
    std::multiset<int32_t> keys;
    while (FVST_BIND(stglueAssocItrNext)(itr, ctx) == 1)
        keys.insert(static_cast<const StRec *>(itr->handle.data)->key);
    EXPECT_EQ(keys, (std::multiset<int32_t>{1, 2}));
    free(itr);

    ASSERT_EQ(FVST_BIND(stglueSubAssoc)(from, links, a, ctx), 1);
    EXPECT_EQ(FVST_BIND(stglueIsAssocExist)(from, links, a, ctx), 0);
    EXPECT_EQ(FVST_BIND(stglueIsAssocExist)(from, links, b, ctx), 1);
    ASSERT_EQ(FVST_BIND(stglueDelAssoc)(from, links, ctx), 1);
    EXPECT_EQ(FVST_BIND(stglueIsAssocExist)(from, links, nullptr, ctx), 0);
    EXPECT_TRUE(Errors::take().empty());
}

// Missing records, texts and contexts are refused with 16000 before the
// kernel is asked.
TEST_F(Objects, NullArgumentsSignalTheNullPointerErrorFirst) {
    fvstHandle *h = newRec(3);
    fvstHandle *scope = record();
    FVST_BIND(stglueSetHandleByDBID)(scope, kSystemDb, ctx);
    const struct {
        const char *what;
        std::function<long()> call;
    } cases[] = {
        {"OpenObj", [&] { return long(FVST_BIND(stglueOpenObj)(nullptr, 1, ctx)); }},
        {"CreateObj",
         [&] {
             return long(
                 FVST_BIND(stglueCreateObj)(classes().rec, dbOcOf(kSystemDb, 0), 0, nullptr, ctx));
         }},
        {"NameObj", [&] { return long(FVST_BIND(stglueNameObj)(h, scope, nullptr, ctx)); }},
        {"LookupObj",
         [&] { return long(FVST_BIND(stglueLookupObj)(scope, "x", 1, nullptr, ctx)); }},
        {"GetOidObjectNumber",
         [&] { return long(FVST_BIND(stglueGetOidObjectNumber)(nullptr, ctx)); }},
        {"AddAssoc",
         [&] { return long(FVST_BIND(stglueAddAssoc)(h, classes().links, nullptr, ctx)); }},
        {"GetObjPtr", [&] { return long(FVST_BIND(stglueGetObjPtr)(nullptr, ctx) != nullptr); }},
        {"IsObjValid without a context",
         [&] { return long(FVST_BIND(stglueIsObjValid)(h, nullptr)); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), 0);
        EXPECT_EQ(Errors::numbers(), std::vector<unsigned>{fvstErrNullPtr});
    }
    // The object is as it was.
    EXPECT_EQ(data(h)->key, 3);
    EXPECT_EQ(FVST_BIND(stglueIsObjValid)(h, ctx), 1);
}

}  // namespace

namespace {

// A record still holding an open object when the transaction ends becomes
// an identifier record: it can be opened again in the next transaction and
// freed at any time.
TEST_F(Objects, RecordsOpenAtTheEndOfATransactionKeepTheirIdentifiers) {
    for (const bool commitIt : {true, false}) {
        SCOPED_TRACE(commitIt ? "commit" : "abort");
        fvstHandle *h = record();
        ASSERT_NE(FVST_BIND(stglueCreateObj)(classes().rec, dbOcOf(kSystemDb, 0), 0, h, ctx), 0u);
        data(h)->key = 88;
        const Words w = wordsOf(h, ctx);
        ASSERT_EQ(commitIt ? FVST_BIND(stglueCommitTrans)(&cell, ctx)
                           : FVST_BIND(stglueAbortTrans)(&cell, ctx),
                  1);
        EXPECT_EQ(h->handle.kind, 1);
        EXPECT_EQ(wordsOf(h, ctx).pageSlot, w.pageSlot);
        ASSERT_NO_FATAL_FAILURE(begin(1));
        const StRec *r = static_cast<const StRec *>(FVST_BIND(stglueGetObjPtr)(h, ctx));
        if (commitIt) {
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(r->key, 88);
        } else {
            EXPECT_EQ(r, nullptr);
        }
        Errors::take();
    }
}

}  // namespace

namespace {

// The entries that pass a record or identifier words straight to the
// kernel, in the order a Smalltalk class uses them on one object.
TEST_F(Objects, AnObjectIsLockedNamedMovedAndDeletedThroughItsRecordAndWords) {
    fvstHandle *h = newRec(9);
    const Words w = wordsOf(h, ctx);
    fvstHandle *container = record();
    ASSERT_EQ(FVST_BIND(stglueObjContainedIn)(h, container, ctx), 1);
    EXPECT_EQ(FVST_BIND(stglueGetHandleContainerNumber)(container, ctx), w.dbOc);
    EXPECT_EQ(FVST_BIND(stglueLockNoPropObj)(h, 1, ctx), 1);
    EXPECT_EQ(FVST_BIND(stglueLockObj2)(w.dbOc, w.pageSlot, 0, ctx), 1);
    // A class change wants the object open nowhere else.
    fvstHandle *closed = newRec(13);
    const Words c = wordsOf(closed, ctx);
    ASSERT_EQ(FVST_BIND(stglueCloseObj)(closed, ctx), 1);
    EXPECT_EQ(FVST_BIND(stglueReplaceObjType2)(classes().rec, c.dbOc, c.pageSlot, ctx), 1)
        << numbers(Errors::take());
    EXPECT_EQ(FVST_BIND(stglueReplaceObjType2)(classes().rec, w.dbOc, w.pageSlot, ctx), 0);
    EXPECT_EQ(Errors::numbers(), std::vector<unsigned>{2614});

    // Named in its own scope: the scopes it is named in, the objects named
    // in that scope.
    fvstHandle *scope = newRec(10);
    ASSERT_EQ(FVST_BIND(stglueNameObj)(h, scope, "nine", ctx), 1);
    const int itrSize = FVST_BIND(stglueRecordSize)(fvstRecordIterator);
    std::vector<char> itrBytes(size_t(itrSize), 0);
    fciIterator *itr = reinterpret_cast<fciIterator *>(itrBytes.data());
    ASSERT_EQ(FVST_BIND(stglueNameScopeItrInit)(h, itr, ctx), 1);
    int scopes = 0;
    while (FVST_BIND(stglueNameScopeItrNext)(itr, ctx) == 1) ++scopes;
    EXPECT_EQ(scopes, 1);
    std::fill(itrBytes.begin(), itrBytes.end(), 0);
    ASSERT_EQ(FVST_BIND(stglueNameObjItrInit)(scope, itr, ctx), 1);
    std::vector<int32_t> named;
    while (FVST_BIND(stglueNameObjItrNext)(itr, ctx) == 1) {
        fvstHandle *element = record();
        FVST_BIND(stglueSetHandleOidByParts)
        (element, itr->handle.oid.db << 16 | itr->handle.oid.oc,
         itr->handle.oid.page << 16 | itr->handle.oid.slot, ctx);
        const StRec *r = static_cast<const StRec *>(FVST_BIND(stglueGetObjPtr)(element, ctx));
        named.push_back(r != nullptr ? r->key : -1);
    }
    EXPECT_EQ(named, std::vector<int32_t>{9});
    ASSERT_EQ(FVST_BIND(stglueUnnameObj)(h, scope, "nine", ctx), 1);
    EXPECT_EQ(FVST_BIND(stglueGetObjName)(h, scope, ctx), nullptr);

    // A first version has no previous one: 0, nothing said.
    fvstHandle *previous = record();
    EXPECT_EQ(FVST_BIND(stglueGetObjPrevVers)(h, previous, ctx), 0);
    {
        const std::vector<fvsttest::Signalled> seen = Errors::take();
        EXPECT_TRUE(seen.empty()) << numbers(seen);
    }

    // Moved beside another object, the record follows it.
    fvstHandle *beside = newRec(11);
    ASSERT_EQ(FVST_BIND(stglueMoveObj)(h, beside, ctx), 1) << numbers(Errors::take());
    const Words moved = wordsOf(h, ctx);
    EXPECT_EQ(data(h)->key, 9);

    // Deleted by its words: the identifier names nothing any more.
    ASSERT_EQ(FVST_BIND(stglueCloseObj)(h, ctx), 1);
    ASSERT_EQ(FVST_BIND(stglueDelete)(moved.dbOc, moved.pageSlot, ctx), 1)
        << numbers(Errors::take());
    fvstHandle *gone = record();
    FVST_BIND(stglueSetHandleOidByParts)(gone, moved.dbOc, moved.pageSlot, ctx);
    EXPECT_EQ(FVST_BIND(stglueIsObjValid)(gone, ctx), 0);
    EXPECT_TRUE(Errors::take().empty());
}

}  // namespace

namespace {

// The records this side allocates for objects, iterators, keys, texts and
// arrays are the native build's sizes.
TEST(RecordSizes, ObjectAndArrayRecordsHaveTheNativeSizes) {
    auto size = FVST_BIND(stglueRecordSize);
    const struct {
        int kind;
        size_t bytes;
    } records[] = {{fvstRecordIterator, sizeof(fciIterator)},
                   {fvstRecordKey, sizeof(fciKey)},
                   {fvstRecordTextCell, sizeof(char *)},
                   {fvstRecordExistedCell, sizeof(int)}};
    for (const auto &r : records) EXPECT_EQ(size(r.kind), int(r.bytes)) << r.kind;
    EXPECT_EQ(size(fvstRecordTextCell), 8);
}

}  // namespace
