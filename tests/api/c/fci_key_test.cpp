// Creation, keys and names through the C interface: the clustering and key
// checks of creation (each refusal creating nothing and copying nothing),
// string keys padded to their size and found again, containers made in a
// row, and names in the scope each kind of handle stands for.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "api/c/fci_cont.h"
#include "api/c/fci_handle.h"
#include "api/c/fci_init.h"
#include "api/c/fci_key.h"
#include "api/c/fci_object.h"
#include "fci_fixture.h"
#include "platform/fcm.h"
#include "storage/containers/fsm_ocset.h"

// C linkage carries no parameter types, so the linker cannot notice when this declaration and the
// C definition differ; a change to one must be repeated in the other by hand.
extern "C" int fciCKeyedAndNamed(unsigned db, unsigned type, int32_t offset);

namespace {

using namespace fcitest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The number ties four things together: the entry filled in declareKObj, the class's own
// fvGetTypeN and fvIsKindOf, and the type argument of the calls below. They must agree, or objects
// are created under one class and looked up under another.
constexpr uint32_t kTypeK = 1840021;

// A keyed class: its key is the name, 16 bytes of room.
class KObj : public fvObj {
public:
    static const uint32_t fpiTypeN = kTypeK;
    explicit KObj(fvInternalObj tag) : fvObj(tag) {}
    // Falls back to the base's answer, so the object also counts as whatever kinds fvObj claims,
    // not just its own.
    int fvIsKindOf(unsigned int t) const override { return t == kTypeK || fvObj::fvIsKindOf(t); }
    unsigned int fvGetTypeN() const override { return kTypeK; }
    // Member order and sizes are repeated as type records in declareKObj: 16 one-byte elements
    // here, then one 32-bit integer. A member added or resized here must be changed there too.
    char name[16];
    int32_t value;
};

// Runs from SetUp of each test, but the static's initialiser runs once per process, so later calls
// find the class declared and do nothing.
void declareKObj() {
    static const bool once = [] {
        // The records follow the class's order: index 0 is the base, 1 is name, 2 is value. The
        // tests take key offsets from aligns[1] and aligns[2], so a record inserted earlier would
        // silently move their keys to another member.
        complete(kTypeK, {base(ftmFindEntry(fpiTypeObj)), rec(ftmAtArray | ftmAtInt8, nullptr, 16),
                          rec(ftmAtInt32)});
        // A constructed object is needed because its virtual table pointers exist only once a
        // constructor has run; the type entry is completed before the sample is handed over.
        const KObj sample(fvcInternalObj);
        ftmStealVtbls(kTypeK, &sample);
        return true;
    }();
    (void)once;
}

// The number goes into oid.db whatever the kind, and the rest stays zero: numbered(fciKindAP, 4)
// holds kind fciKindAP and identifier 4-0-0-0. The zeros matter, since a handle with further
// fields set may no longer count as a database or partition.
fomHandle numbered(uint8_t kind, uint16_t number) {
    fomHandle h{};
    h.kind = kind;
    h.oid.db = number;
    return h;
}

// A handle value no function may leave behind: garbage in every byte.
fomHandle garbage() {
    fomHandle h;
    // Filling by memset covers padding as well as fields. A null handle seen after a call must
    // therefore have been written by that call.
    memset(&h, 0x5A, sizeof h);
    return h;
}

// Adds the keyed class and direct access to the session's key buffer to the common fixture, so
// that tests can dirty the buffer and see whether a call has written to it.
class CKeys : public CInterface {
protected:
    void SetUp() override {
        // A fatal assertion only leaves the function it stands in, so a failed base set-up would
        // otherwise return here and go on without a session.
        ASSERT_NO_FATAL_FAILURE(CInterface::SetUp());
        declareKObj();
        // Fetched anew for each test, after the base set-up, because the tests write straight
        // through this pointer.
        block = static_cast<fciSessionData *>(fcmComponentData(fcmComponentFci));
        ASSERT_NE(block, nullptr);
    }
    // The name member's offset in memory (the type manager's layout).
    static int32_t nameOffset() { return int32_t(ftmFindEntry(kTypeK)->aligns[1].offset); }
    // The size is the room the key takes in the object, not the text's length: ten characters with
    // size 12 leave two bytes to pad. The key holds only the pointer, so the text must outlive it.
    static fciKey stringKey(const char *text, uint32_t size) {
        return fciKey{fciKeyString, nameOffset(), size, text};
    }
    // The number of objects of the class in the default container.
    int countOf(uint32_t type) {
        int n = 0;
        // Page 0 and slot 0 name the container as a whole rather than an object in it, which makes
        // it the place to walk.
        fomHandle oc = closedHandle(fvId{kSysDb, fomDefaultContainer, 0, 0});
        fomItHandle walk{};
        fomHandle item{};
        // The first call already delivers an item, so the loop counts before it steps on. An empty
        // container gives another result than fomSuccess at once, and the count stays 0.
        fomResult r = fomIterC(&oc, 0, 0, &walk, &item, nullptr, type);
        while (r == fomSuccess) {
            ++n;
            r = fomNextCN(&walk, &item, 0, om);
        }
        // Reached after an empty walk as well as a full one, so the iterator is closed on both
        // paths.
        fomCloseIterator(&walk);
        return n;
    }
    fciSessionData *block = nullptr;
};

// ---- Creation near each kind of clustering handle -----------------------------------------

TEST_F(CKeys, AKeyedObjectIsCreatedNearADatabaseAndFoundByItsPaddedKey) {
    fomHandle db = numbered(fciKindDB, kSysDb);
    // Ten characters in a key of 12 bytes, short of the 16 bytes of the member, so the padding can
    // be told from the text.
    fciKey key = stringKey("ABCDEFGHIJ", 12);
    fomHandle out = garbage();
    ASSERT_EQ(fciCreateKeyObj(kTypeK, &db, &key, &out), 1) << errors();
    // The context text names fciNewKeyObj(), not the function called here; the message texts of
    // refused creations begin with the same name.
    EXPECT_STREQ(context(), "fciNewKeyObj()");
    EXPECT_EQ(fciGetObjOpenMode(&out), fvcUpdate);
    EXPECT_EQ(fciGetObjId(&out).oc, fomDefaultContainer);
    // The text and two zero bytes, whatever the buffer held before.
    const char stored[12] = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 0, 0};
    // A string comparison would stop at the first zero; comparing 12 bytes also covers the second
    // padding byte. The last four bytes of the member lie outside the key and are not compared.
    EXPECT_EQ(memcmp(static_cast<KObj *>(out.data)->name, stored, 12), 0);
    // Taken as the reference value for both look-ups, which must lead to this very object and not
    // to an equal one.
    const fvId id = fciGetObjId(&out);
    ASSERT_EQ(fciCloseObj(&out), 1);
    ASSERT_NO_FATAL_FAILURE(commit());

    // Found by the same text after the buffer was dirtied, in the
    // database's scope and in the scope of an object of the container.
    memset(block->keyBuffer, 'Q', sizeof block->keyBuffer);
    fomHandle found = garbage();
    ASSERT_EQ(fciLookupKeyObj(&db, &key, fvcRead, &found, kTypeK), 1) << errors();
    EXPECT_TRUE(sameId(fciGetObjId(&found), id));
    EXPECT_EQ(fciGetObjOpenMode(&found), fvcRead);
    EXPECT_EQ(fciCloseObj(&found), 1);
    // A closed handle is enough for a scope: its identifier leads to the container in which the
    // key is searched.
    fomHandle neighbour = closedHandle(id);
    ASSERT_EQ(fciLookupKeyObj(&neighbour, &key, fvcUpdate, &found, kTypeK), 1) << errors();
    EXPECT_TRUE(sameId(fciGetObjId(&found), id));
    EXPECT_EQ(fciCloseObj(&found), 1);

    // Another text is not there: no object, nothing signalled.
    found = garbage();
    // Only the tenth character differs, K for J, so a comparison that stopped early would wrongly
    // find the first object.
    fciKey other = stringKey("ABCDEFGHIK", 12);
    EXPECT_EQ(fciLookupKeyObj(&db, &other, fvcRead, &found, kTypeK), 0);
    EXPECT_TRUE(fciIsNullHandle(&found));
    EXPECT_THAT(numbers(), IsEmpty());
}

TEST_F(CKeys, AKeyedObjectIsCreatedAndFoundInAContainerNamedByItsIdentifier) {
    const uint16_t shelf = newContainer("shelf");
    // With page and slot zero the identifier names the container itself, so creation and look-up
    // both take place in shelf.
    fomHandle place = closedHandle(fvId{kSysDb, shelf, 0, 0});
    int32_t number = 4711;
    // Here the key is a number instead of a text: aligns[2] is the value member, and the key
    // points at four bytes holding 4711, which creation must store there.
    fciKey key{4, int32_t(ftmFindEntry(kTypeK)->aligns[2].offset), 4, &number};
    fomHandle out{};
    ASSERT_EQ(fciCreateKeyObj(kTypeK, &place, &key, &out), 1) << errors();
    EXPECT_EQ(fciGetObjId(&out).oc, shelf);
    EXPECT_EQ(static_cast<KObj *>(out.data)->value, 4711);
    const fvId id = fciGetObjId(&out);
    fciCloseObj(&out);
    fomHandle found{};
    ASSERT_EQ(fciLookupKeyObj(&place, &key, fvcRead, &found, kTypeK), 1) << errors();
    EXPECT_TRUE(sameId(fciGetObjId(&found), id));
    fciCloseObj(&found);
    // Not in the database's default container.
    fomHandle db = numbered(fciKindDB, kSysDb);
    // The same key that was just found in shelf gives 0 in the database's scope, without a record:
    // a key that is absent is an answer, not an error.
    EXPECT_EQ(fciLookupKeyObj(&db, &key, fvcRead, &found, kTypeK), 0);
    EXPECT_THAT(numbers(), IsEmpty());
}

TEST_F(CKeys, KeyedCreationRefusalsCreateNothingAndCopyNothing) {
    // As long as the key size of 2000 it is used with, so the text fits its key and only the
    // buffer's limit can refuse it.
    const std::string huge(2000, 'x');
    // A valid object for the cases whose fault is in the key, so that the scope cannot be what is
    // refused. It is of another class and so does not enter the count of keyed objects.
    const fvId object = newObject(apitest::kTypeT);
    int number = 7;
    // Each row has one expected record number; text is null where the number alone is checked. The
    // long-text and short-text rows with oversized keys show that the size itself is limited, not
    // just the characters supplied.
    const struct {
        const char *what;
        fomHandle nearH;
        fciKey key;
        uint32_t record;
        const char *text;
    } cases[] = {
        {"10 characters in 8", numbered(fciKindDB, kSysDb), stringKey("ABCDEFGHIJ", 8), 71,
         "fciNewKeyObj(): Cannot create a new keyed object because the string length is larger "
         "than the key size"},
        {"a key size beyond the buffer", numbered(fciKindDB, kSysDb), stringKey(huge.c_str(), 2000),
         71, nullptr},
        {"a size beyond the buffer for a short text", numbered(fciKindDB, kSysDb),
         stringKey("short", 1025), 71, nullptr},
        {"federation", numbered(fciKindFD, 1), stringKey("k", 8), 72,
         "fciNewKeyObj(): Cannot create a new keyed object with a Federated Database handle used "
         "as the scope"},
        {"partition", numbered(fciKindAP, 1), stringKey("k", 8), 321, nullptr},
        {"unknown kind", numbered(9, 1), stringKey("k", 8), 73, nullptr},
        {"null scope", fomHandle{}, stringKey("k", 8), 73, nullptr},
        {"database 0", numbered(fciKindDB, 0), stringKey("k", 8), 73, nullptr},
        {"invalid object", closedHandle(fvId{kSysDb, 0, 3, 4}), stringKey("k", 8), 906, nullptr},
        {"key type 9", closedHandle(object), fciKey{9, 0, 4, &number}, 911, nullptr},
        {"offset beyond 16 bits", closedHandle(object), fciKey{4, 70000, 4, &number}, 911, nullptr},
    };
    // Counted before the loop and compared after it, so an object left behind by a refused row
    // shows up even though the call returned 0.
    const int before = countOf(kTypeK);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        signalled().clear();
        // No key text in the table begins with Q, so a copy into the start of the buffer would
        // change the first byte.
        memset(block->keyBuffer, 'Q', sizeof block->keyBuffer);
        // The call takes pointers to handles and keys it could change, while the table is const;
        // the copy also leaves the original to compare with afterwards.
        fomHandle nearH = c.nearH;
        fciKey key = c.key;
        fomHandle out = garbage();
        EXPECT_EQ(fciCreateKeyObj(kTypeK, &nearH, &key, &out), 0);
        // Exactly one record: a refusal that was signalled twice, or followed by a second
        // complaint from a deeper layer, would fail here.
        EXPECT_THAT(numbers(), ElementsAre(c.record));
        if (c.text != nullptr) {
            EXPECT_EQ(signalled()[0].text, c.text);
        }
        EXPECT_TRUE(fciIsNullHandle(&out));
        EXPECT_EQ(memcmp(&nearH, &c.nearH, sizeof nearH), 0);
        EXPECT_EQ(block->keyBuffer[0], 'Q');
        // The last byte guards against zero padding that runs to the end of the buffer, which the
        // first byte alone would not reveal.
        EXPECT_EQ(block->keyBuffer[sizeof block->keyBuffer - 1], 'Q');
    }
    EXPECT_EQ(countOf(kTypeK), before);

    // The three parts of a key are required.
    signalled().clear();
    fomHandle db = numbered(fciKindDB, kSysDb);
    fomHandle out{};
    // Each of the two keys lacks one part and has the others, so the assertion text can be tied to
    // the missing part.
    fciKey noSize = stringKey("k", 0);
    fciKey noValue = stringKey(nullptr, 8);
    EXPECT_EQ(fciCreateKeyObj(kTypeK, &db, nullptr, &out), 0);
    EXPECT_EQ(fciCreateKeyObj(kTypeK, &db, &noSize, &out), 0);
    EXPECT_EQ(fciCreateKeyObj(kTypeK, &db, &noValue, &out), 0);
    // The records come in the order of the calls, which is what allows the indexes 0, 1 and 2
    // below to stand for the missing key, size and value.
    ASSERT_THAT(numbers(), ElementsAre(900, 900, 900));
    EXPECT_NE(signalled()[0].text.find("(pKey != 0)"), std::string::npos);
    EXPECT_NE(signalled()[1].text.find("(pKey->size != 0)"), std::string::npos);
    EXPECT_NE(signalled()[2].text.find("(pKey->value != 0)"), std::string::npos);
    EXPECT_EQ(countOf(kTypeK), before);
}

TEST_F(CKeys, KeyedLookUpsRefuseABadScopeOrALongKeyBeforeCopying) {
    const std::string huge(2000, 'x');
    int number = 7;
    // Look-up reports differently from creation: the bad scopes here give 76, where creation gives
    // 73 or 906, and an oversized key gives 74 instead of 71. An unknown key type is 911 in both.
    const struct {
        const char *what;
        fomHandle scope;
        fciKey key;
        uint32_t record;
        const char *text;
    } cases[] = {
        {"null scope", fomHandle{}, stringKey("k", 8), 76,
         "fciLookupKeyObj(): Cannot lookup the keyed object because the handle used as the scope "
         "is not valid"},
        {"unknown kind", numbered(9, 1), stringKey("k", 8), 76, nullptr},
        {"invalid object", closedHandle(fvId{kSysDb, 0, 3, 4}), stringKey("k", 8), 76, nullptr},
        {"9 characters in 8", numbered(fciKindDB, kSysDb), stringKey("ABCDEFGHI", 8), 74,
         "fciLookupKeyObj(): Cannot lookup the keyed object because the string length is larger "
         "than the key size"},
        {"a key size beyond the buffer", numbered(fciKindDB, kSysDb), stringKey(huge.c_str(), 2000),
         74, nullptr},
        {"key type 9", numbered(fciKindDB, kSysDb), fciKey{9, 0, 4, &number}, 911, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        signalled().clear();
        // Refilled for each row, so a copy made by one row cannot be blamed on the next.
        memset(block->keyBuffer, 'Q', sizeof block->keyBuffer);
        fomHandle scope = c.scope;
        fciKey key = c.key;
        fomHandle out = garbage();
        EXPECT_EQ(fciLookupKeyObj(&scope, &key, fvcRead, &out, kTypeK), 0);
        EXPECT_THAT(numbers(), ElementsAre(c.record));
        if (c.text != nullptr) {
            EXPECT_EQ(signalled()[0].text, c.text);
        }
        EXPECT_EQ(block->keyBuffer[0], 'Q');
    }
}

TEST_F(CKeys, ACProgramFindsItsKeyedObjectByKeyAndByName) {
    // The C unit's findings come back as one number, so the empty record list checked next adds
    // that nothing was signalled on the way to success.
    EXPECT_EQ(fciCKeyedAndNamed(kSysDb, kTypeK, nameOffset()), 1) << errors();
    EXPECT_THAT(numbers(), IsEmpty());
}

// ---- Containers made in a row ----------------------------------------------------------------

TEST_F(CKeys, ContainersMadeInARowAreConsecutiveAndAFailureLeavesEveryOutputNull) {
    fomHandle db = numbered(fciKindDB, kSysDb);
    // The caller provides the room: the array must have at least as many handles as the count
    // passed.
    fomHandle out[3] = {garbage(), garbage(), garbage()};
    ASSERT_EQ(fciCreateContObjs(fpiTypeContObj, 3, &db, 1, 4, 10, 0, out), 1) << errors();
    EXPECT_STREQ(context(), "fciNewContObjs()");
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // The argument before the output array is 0 here and the handles come back closed; the
        // later call passes 1 and gets open ones, which must then be closed by the caller.
        EXPECT_EQ(out[i].kind, fomHandleClosed);
        EXPECT_EQ(out[i].oid.db, kSysDb);
        // If the first container has number 6, the others must have 7 and 8.
        EXPECT_EQ(out[i].oid.oc, out[0].oid.oc + i);
        EXPECT_EQ(fciGetObjTypeN(&out[i]), unsigned(fpiTypeContObj));
        // Each is its container's container object.
        fomHandle own{};
        ASSERT_EQ(fciSetContObjHandle(&own, kSysDb, out[i].oid.oc), 1) << errors();
        EXPECT_TRUE(sameId(fciGetObjId(&own), fciGetObjId(&out[i])));
    }
    // Kept open, each holds one open reference.
    fomHandle open[2] = {garbage(), garbage()};
    ASSERT_EQ(fciCreateContObjs(fpiTypeContObj, 2, &db, 0, 4, 10, 1, open), 1) << errors();
    EXPECT_EQ(fciGetObjOpenMode(&open[0]), fvcUpdate);
    EXPECT_EQ(fciGetObjId(&open[1]).oc, fciGetObjId(&open[0]).oc + 1);
    // Creation must not leave a reference of its own beside the caller's, or the single close
    // below would not release the object.
    EXPECT_EQ(open[1].ocb->handle.openCount, 1);
    fciCloseObj(&open[0]);
    fciCloseObj(&open[1]);
    EXPECT_THAT(numbers(), IsEmpty());

    // Refused near a federation or partition, and failing for a class that
    // makes no container: every output null.
    const struct {
        // A record of 0 means that no particular number is expected, only that something is
        // signalled; it is used for the class number 99999.
        fomHandle nearH;
        uint32_t type;
        uint32_t record;
    } failures[] = {{numbered(fciKindFD, 1), fpiTypeContObj, 53},
                    {numbered(fciKindAP, 1), fpiTypeContObj, 320},
                    {db, 99999, 0}};
    for (const auto &f : failures) {
        SCOPED_TRACE(f.record);
        signalled().clear();
        fomHandle nearH = f.nearH;
        // Filled with garbage for each row, so that null handles left by an earlier row cannot
        // pass for this one's.
        fomHandle failed[3] = {garbage(), garbage(), garbage()};
        EXPECT_EQ(fciCreateContObjs(f.type, 3, &nearH, 0, 4, 10, 1, failed), 0);
        // The whole array is checked, since a failure at the first container must still clear the
        // handles of those that were never tried.
        for (const fomHandle &h : failed) EXPECT_TRUE(fciIsNullHandle(&h));
        if (f.record != 0) {
            EXPECT_THAT(numbers(), ElementsAre(f.record));
        } else {
            EXPECT_FALSE(numbers().empty());
        }
    }
}

TEST_F(CKeys, AContainerIsCreatedWithItsNameInTheNearDatabase) {
    fomHandle db = numbered(fciKindDB, kSysDb);
    fomHandle out = garbage();
    ASSERT_EQ(fciCreateContObj(fpiTypeContObj, &db, "shelf", 1, 4, 10, &out), 1) << errors();
    EXPECT_STREQ(context(), "fciNewContObj()");
    EXPECT_EQ(fciGetObjOpenMode(&out), fvcUpdate);
    // The name is read back through the open handle, before the look-up by name that follows the
    // close.
    EXPECT_STREQ(fciGetContObjName(&out), "shelf");
    EXPECT_EQ(fciCloseObj(&out), 1);
    EXPECT_EQ(fciIsContObjExist(kSysDb, "shelf"), 1);
    // An empty name is no name.
    ASSERT_EQ(fciCreateContObj(fpiTypeContObj, &db, "", 0, 4, 10, &out), 1) << errors();
    // The container was created all the same; it just cannot be found under an empty text.
    EXPECT_EQ(fciIsContObjExist(kSysDb, ""), 0);
    fciCloseObj(&out);
    EXPECT_THAT(numbers(), IsEmpty());

    fomHandle fd = numbered(fciKindFD, 1);
    out = garbage();
    EXPECT_EQ(fciCreateContObj(fpiTypeContObj, &fd, "nowhere", 1, 4, 10, &out), 0);
    EXPECT_THAT(numbers(), ElementsAre(53));
    EXPECT_TRUE(fciIsNullHandle(&out));
    // The refusal must come before the name is entered, otherwise the name would exist without a
    // container.
    EXPECT_EQ(fciIsContObjExist(kSysDb, "nowhere"), 0);
}

// ---- Names ------------------------------------------------------------------------------------

TEST_F(CKeys, EachKindOfHandleStandsForItsCatalogScope) {
    const fvId object = newObject(apitest::kTypeT);
    // A database n stands for n-2-0-0 and a partition n for n-2-0-1, while a federation gives
    // 1-2-0-0 whatever its number, as 3 shows. An object's identifier is passed through unchanged.
    const struct {
        const char *what;
        fomHandle scope;
        bool stands;
        fvId id;
    } cases[] = {
        {"federation", numbered(fciKindFD, 3), true, fvId{1, 2, 0, 0}},
        {"database", numbered(fciKindDB, 7), true, fvId{7, 2, 0, 0}},
        {"partition", numbered(fciKindAP, 4), true, fvId{4, 2, 0, 1}},
        {"object", closedHandle(object), true, object},
        {"database 0", numbered(fciKindDB, 0), false, fvId{0, 0, 0, 0}},
        {"partition 0", numbered(fciKindAP, 0), false, fvId{0, 0, 0, 0}},
        {"null", fomHandle{}, false, fvId{0, 0, 0, 0}},
        {"unknown kind", numbered(5, 1), false, fvId{0, 0, 0, 0}},
        {"identifier on page 0", closedHandle(fvId{kSysDb, 2, 0, 1}), false, fvId{0, 0, 0, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fomHandle out = garbage();
        EXPECT_EQ(fciScopeHandle(&c.scope, &out), c.stands);
        if (c.stands) {
            EXPECT_EQ(out.kind, fomHandleClosed);
            EXPECT_TRUE(sameId(fciGetObjId(&out), c.id));
        } else {
            // The last row has the same shape as a partition's result, page 0 and slot 1, yet is
            // refused as input: a partition's scope is reached through its kind, not by handing
            // back the resulting identifier.
            EXPECT_TRUE(fciIsNullHandle(&out));
        }
    }
}

TEST_F(CKeys, AnObjectNamedInEachKindOfScopeIsFoundInEach) {
    // The federation's scope is the system database's: the database scope
    // is another database's, and partition 5's scope is beside it.
    constexpr uint16_t kOther = 5;
    ASSERT_NO_FATAL_FAILURE(makeDatabase(kOther, "other"));
    const fvId id = newObject(apitest::kTypeT);
    // Three different names for one object, so that a name found in the wrong scope can be
    // recognised.
    const struct {
        const char *what;
        fomHandle scope;
        const char *name;
    } scopes[] = {
        {"database", numbered(fciKindDB, kOther), "in-database"},
        {"federation", numbered(fciKindFD, 1), "in-federation"},
        {"partition", numbered(fciKindAP, kOther), "in-partition"},
    };
    for (const auto &s : scopes) {
        SCOPED_TRACE(s.what);
        // A fresh closed handle for each scope; the check after the call shows that naming gives
        // back the reference it needs.
        fomHandle h = closedHandle(id);
        fomHandle scope = s.scope;
        ASSERT_EQ(fciNameObj(&h, &scope, s.name), 1) << errors();
        EXPECT_EQ(h.kind, fomHandleClosed);  // opened for the naming only
    }
    ASSERT_NO_FATAL_FAILURE(commit());
    for (const auto &s : scopes) {
        SCOPED_TRACE(s.what);
        fomHandle scope = s.scope;
        fomHandle found = garbage();
        ASSERT_EQ(fciLookupObj(&scope, s.name, fvcRead, &found), 1) << errors();
        EXPECT_TRUE(sameId(fciGetObjId(&found), id));
        EXPECT_EQ(fciGetObjOpenMode(&found), fvcRead);
        fciCloseObj(&found);
        // With fvcNoOpen the result is only an identifier handle, so there is no reference to give
        // back and no close follows.
        ASSERT_EQ(fciLookupObj(&scope, s.name, fvcNoOpen, &found), 1);
        EXPECT_EQ(found.kind, fomHandleClosed);
        fomHandle h = closedHandle(id);
        // Goes the other way, from object and scope to name, and must give the name of that scope
        // although the object has three.
        EXPECT_STREQ(fciGetObjName(&h, &scope), s.name);
    }
    // The scopes are distinct: a name is only in its own.
    fomHandle db = numbered(fciKindDB, kOther);
    fomHandle found{};
    EXPECT_EQ(fciLookupObj(&db, "in-federation", fvcRead, &found), 0);
    EXPECT_TRUE(fciIsNullHandle(&found));
    EXPECT_THAT(numbers(), IsEmpty());

    // Unnaming under another name leaves the name; under its own it goes.
    fomHandle h = closedHandle(id);
    // Both the object and the name must match the entry: the object does have this name, but in
    // the federation's scope. The mismatch returns 0 without a record, as the last check shows.
    EXPECT_EQ(fciUnnameObj(&h, &db, "in-federation"), 0);
    EXPECT_EQ(fciLookupObj(&db, "in-database", fvcNoOpen, &found), 1);
    EXPECT_EQ(fciUnnameObj(&h, &db, "in-database"), 1) << errors();
    EXPECT_EQ(fciLookupObj(&db, "in-database", fvcNoOpen, &found), 0);
    EXPECT_EQ(fciGetObjName(&h, &db), nullptr);
    fomHandle fd = numbered(fciKindFD, 1);
    // Removing the database's name leaves the same object's name in the other scope untouched.
    EXPECT_STREQ(fciGetObjName(&h, &fd), "in-federation");
    EXPECT_THAT(numbers(), IsEmpty());
}

TEST_F(CKeys, NamingRefusesBadHandlesAndScopes) {
    const fvId id = newObject(apitest::kTypeT);
    fomHandle h = closedHandle(id);
    fomHandle db = numbered(fciKindDB, kSysDb);
    fomHandle nullScope{};
    fomHandle odd = numbered(9, 1);
    // Container 0 makes the identifier invalid although page and slot are set.
    fomHandle bad = closedHandle(fvId{kSysDb, 0, 3, 1});
    fomHandle out = garbage();

    EXPECT_EQ(fciNameObj(&bad, &db, "x"), 0);
    EXPECT_EQ(fciNameObj(&h, &odd, "x"), 0);
    EXPECT_EQ(fciNameObj(&h, &nullScope, "x"), 0);
    EXPECT_EQ(fciUnnameObj(&h, &odd, "x"), 0);
    // The bad object handle gives 906 and a bad scope 907. Look-up by name has its own number, 76,
    // for an unusable scope.
    EXPECT_THAT(numbers(), ElementsAre(906, 907, 907, 907));
    signalled().clear();
    EXPECT_EQ(fciLookupObj(&nullScope, "x", fvcRead, &out), 0);
    EXPECT_THAT(numbers(), ElementsAre(76));
    EXPECT_EQ(signalled()[0].text,
              "fciLookupObj(): Cannot lookup the named object because the handle used as the "
              "scope is not valid");
    signalled().clear();
    EXPECT_EQ(fciNameObj(&h, &db, nullptr), 0);
    EXPECT_EQ(fciLookupObj(&db, nullptr, fvcRead, &out), 0);
    EXPECT_THAT(numbers(), ElementsAre(900, 900));
    // The probe answers null and says nothing.
    signalled().clear();
    EXPECT_EQ(fciGetObjName(&bad, &db), nullptr);
    EXPECT_EQ(fciGetObjName(&h, &odd), nullptr);
    // Here handle and scope are both good and the object simply has no name, so a null answer does
    // not tell a bad argument from a missing name.
    EXPECT_EQ(fciGetObjName(&h, &db), nullptr);
    EXPECT_THAT(numbers(), IsEmpty());
    EXPECT_EQ(h.kind, fomHandleClosed);
}

}  // namespace
