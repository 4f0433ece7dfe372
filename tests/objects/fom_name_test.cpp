// Names of objects in scopes: the two records and their bytes, uniqueness,
// names in several scopes, the association entries on both sides and the
// removal of the name with either side, the length limits, and records on
// a page of the other byte order.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "fvtest.h"
#include "sysdb_fixture.h"
#include "objects/fom_assoc.h"
#include "objects/fom_name.h"
#include "objects/fom_obj.h"
#include "objects/fom_var.h"
#include "storage/pages/fsm_fetch.h"
#include "storage/objects/fsm_key.h"
#include "storage/format/fsm_keyidx.h"
#include "storage/objects/fsm_obj.h"
#include "storage/format/fsm_pgfmt.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr uint32_t kPlainClass = fomClassCheckOutInfo;  // any class derived from fvObj

fomHandle closedHandle(const fsmOID &oid) {
    fomHandle h{};
    h.kind = fomHandleClosed;
    h.oid = oid;
    return h;
}
bool same(const fsmOID &a, const fsmOID &b) {
    return a.db == b.db && a.oc == b.oc && a.page == b.page && a.slot == b.slot;
}

class Names : public SystemDatabase {
protected:
    // A new object in the default container, closed: its identifier.
    fsmOID newObject(uint16_t oc = fomDefaultContainer) {
        fomHandle nearH = closedHandle(fsmOID{kSysDb, oc, 0, 0});
        fomHandle h{};
        EXPECT_EQ(fomNewObj(kPlainClass, &nearH, &h, 0, 0, 0, nullptr), fomSuccess) << errors();
        const fsmOID oid = fomOCBOid(h.ocb);
        fomCloseObj(&h, 0, om);
        return oid;
    }
    fomResult name(const char *text, const fsmOID &object, const fsmOID &scope) {
        fomHandle h = closedHandle(object);
        const fomHandle s = closedHandle(scope);
        return fomNameObj(text, &h, &s);
    }
    // The object named so in the scope, or the zero OID.
    fsmOID lookup(const std::string &text, const fsmOID &scope) {
        fomHandle out{};
        if (fomOpenObjByName(&out, &scope, text.c_str(), 0) != fomSuccess) return fsmOID{};
        return out.oid;
    }
    // The object's name in the scope, or "" when it has none.
    std::string nameOf(const fsmOID &object, const fsmOID &scope) {
        char text[fomNameValueMax + 1];
        uint16_t length = 0;
        if (fomGetName(&scope, &object, text, sizeof text, &length) != fomSuccess) return "";
        return std::string(text, length);
    }
    // The association entries of the object: (number, target) in order,
    // holes left out.
    std::vector<std::pair<uint32_t, fsmOID>> entriesOf(const fsmOID &object) {
        fomHandle h = closedHandle(object);
        EXPECT_EQ(fomOpenObj(&h, fomOpenRead, 0, om), fomSuccess) << errors();
        std::vector<std::pair<uint32_t, fsmOID>> out;
        fomVCB *array = fomOCBGroup(h.ocb);
        if (array->handle.slot != fomVarrayAbsent) {
            EXPECT_EQ(fomOpenVar(array, om), fomSuccess);
            const uint8_t *b = static_cast<const uint8_t *>(fomVarBytes(array));
            uint32_t count;
            memcpy(&count, b, 4);
            for (uint32_t i = 0; i < count; i++) {
                uint32_t number;
                uint16_t t[4];
                memcpy(&number, b + 8 + 12 * i, 4);
                memcpy(t, b + 12 + 12 * i, 8);
                if (number != 0) out.push_back({number, fsmOID{t[0], t[1], t[2], t[3]}});
            }
        }
        fomCloseObj(&h, 0, om);
        return out;
    }
    uint8_t slotType(const fsmOID &object) {
        fomHandle h = closedHandle(object);
        EXPECT_EQ(fomOpenObj(&h, fomOpenRead, 0, om), fomSuccess);
        const uint8_t type = uint8_t(fsmHanType(&h.ocb->handle));
        fomCloseObj(&h, 0, om);
        return type;
    }
    // The bytes of the named record of the key as stored, or empty.
    std::vector<uint8_t> recordBytes(const fsmOID &scope, const std::vector<uint8_t> &key,
                                     int hashKind) {
        fsmHandle h{};
        const fsmResult r = fsmOpenHash(scope.oc, scope.db, key.data(), int(key.size()), &h, 1, 0,
                                        hashKind, fomNamedRecordKind, nullptr, 0);
        if (r != fsmOK) return {};
        const uint8_t *p = static_cast<const uint8_t *>(h.pObject);
        std::vector<uint8_t> bytes(p, p + fsmHanObjSize(&h));
        fsmCloseVar(&h, 1, nullptr);
        return bytes;
    }
    // The keys of a name's two records, in local order.
    static std::vector<uint8_t> nameKey(const fsmOID &scope, const std::string &text) {
        std::vector<uint8_t> k(4);
        const uint32_t word = uint32_t(scope.page) << 16 | scope.slot;
        memcpy(k.data(), &word, 4);
        k.push_back(uint8_t(text.size()));
        k.insert(k.end(), text.begin(), text.end());
        return k;
    }
    static std::vector<uint8_t> oidKey(const fsmOID &scope, const fsmOID &named) {
        std::vector<uint8_t> k(12);
        const uint32_t word = uint32_t(scope.page) << 16 | scope.slot;
        const uint16_t w[4] = {named.db, named.oc, named.page, named.slot};
        memcpy(k.data(), &word, 4);
        memcpy(k.data() + 4, w, 8);
        return k;
    }
};

TEST_F(Names, TheRecordsHoldTheLayoutAndTheEntriesNameEachSide) {
    const fsmOID scope = newObject(), object = newObject();
    const uint32_t named = om->stats[fomStatObjectsNamed];
    ASSERT_EQ(name("alpha", object, scope), fomSuccess) << errors();

    // Name record: scope key word, length, name, named OID; OID record:
    // scope key word, named OID, name. Written by hand, little-endian.
    auto le16 = [](std::vector<uint8_t> &b, uint16_t v) {
        b.push_back(uint8_t(v));
        b.push_back(uint8_t(v >> 8));
    };
    std::vector<uint8_t> nameRecord, oidRecord;
    le16(nameRecord, scope.slot);
    le16(nameRecord, scope.page);
    nameRecord.push_back(5);
    for (char c : std::string("alpha")) nameRecord.push_back(uint8_t(c));
    for (uint16_t w : {object.db, object.oc, object.page, object.slot}) le16(nameRecord, w);
    le16(oidRecord, scope.slot);
    le16(oidRecord, scope.page);
    for (uint16_t w : {object.db, object.oc, object.page, object.slot}) le16(oidRecord, w);
    for (char c : std::string("alpha")) oidRecord.push_back(uint8_t(c));
    EXPECT_EQ(recordBytes(scope, nameKey(scope, "alpha"), fomNameHashKind), nameRecord);
    EXPECT_EQ(recordBytes(scope, oidKey(scope, object), fomOidHashKind), oidRecord);

    EXPECT_TRUE(same(lookup("alpha", scope), object));
    EXPECT_EQ(nameOf(object, scope), "alpha");
    EXPECT_EQ(slotType(object) & fomSlotNamed, fomSlotNamed);
    const auto onObject = entriesOf(object), onScope = entriesOf(scope);
    ASSERT_EQ(onObject.size(), 1u);
    EXPECT_EQ(onObject[0].first, uint32_t(fomAssocNameOnObject));
    EXPECT_TRUE(same(onObject[0].second, scope));
    ASSERT_EQ(onScope.size(), 1u);
    EXPECT_EQ(onScope[0].first, uint32_t(fomAssocNameOnScope));
    EXPECT_TRUE(same(onScope[0].second, object));
    EXPECT_EQ(om->stats[fomStatObjectsNamed], named + 1);

    // The handle forms find the same.
    fomHandle scopeH = closedHandle(scope), objectH = closedHandle(object), out{};
    char text[fomNameValueMax + 1];
    uint16_t length = 0;
    ASSERT_EQ(fomGetObjName(&scopeH, &objectH, text, sizeof text, &length), fomSuccess);
    EXPECT_EQ(std::string(text, length), "alpha");
    ASSERT_EQ(fomOpenNObj("alpha", &scopeH, &out, fomOpenRead), fomSuccess);
    EXPECT_TRUE(same(fomOCBOid(out.ocb), object));
    fomCloseObj(&out, 0, om);
    EXPECT_EQ(fomOpenNObj("beta", &scopeH, &out, 0), fomFailure);
    EXPECT_EQ(fomOpenNObj("", &scopeH, &out, 0), fomFailure);
    EXPECT_EQ(fomOpenObjByName(&out, &scope, "beta", 0), fomEnd);
    EXPECT_THAT(numbers(), IsEmpty());  // not found is no error
}

TEST_F(Names, ATakenNameASecondNameAndTheEmptyNameChangeNothing) {
    const fsmOID scope = newObject(), first = newObject(), second = newObject();
    const uint32_t named = om->stats[fomStatObjectsNamed];
    ASSERT_EQ(name("taken", first, scope), fomSuccess) << errors();

    const struct {
        const char *text;
        fsmOID object;
        uint32_t message;
    } cases[] = {
        {"taken", second, fomMsgNameNotUnique},
        {"other", first, fomMsgNameHasName},
        {"", second, fomMsgEmptyName},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        signalled().clear();
        EXPECT_EQ(name(c.text, c.object, scope), fomFailure);
        EXPECT_THAT(numbers(), ElementsAre(c.message));
    }
    ASSERT_FALSE(signalled().empty());
    signalled().clear();
    EXPECT_EQ(name("taken", second, scope), fomFailure);
    EXPECT_EQ(signalled()[0].text, "Object Manager: The name is not unique within this scope");

    EXPECT_TRUE(same(lookup("taken", scope), first));
    EXPECT_TRUE(same(lookup("other", scope), fsmOID{}));
    EXPECT_EQ(nameOf(second, scope), "");
    EXPECT_THAT(entriesOf(second), IsEmpty());
    EXPECT_EQ(entriesOf(scope).size(), 1u);
    EXPECT_EQ(om->stats[fomStatObjectsNamed], named + 1);
}

TEST_F(Names, OneObjectNamedInTwoScopesIsFoundInBothAndLosesEachOnItsOwn) {
    const fsmOID scopeA = newObject(), scopeB = newObject(), object = newObject();
    const fsmOID container{kSysDb, fomDefaultContainer, 0, 0};
    ASSERT_EQ(name("same", object, scopeA), fomSuccess) << errors();
    ASSERT_EQ(name("same", object, scopeB), fomSuccess) << errors();
    ASSERT_EQ(name("wide", object, container), fomSuccess) << errors();
    EXPECT_TRUE(same(lookup("same", scopeA), object));
    EXPECT_TRUE(same(lookup("same", scopeB), object));
    EXPECT_TRUE(same(lookup("wide", container), object));
    // A container-wide scope has no array: only the object holds an entry.
    EXPECT_EQ(entriesOf(object).size(), 3u);

    fomHandle h = closedHandle(object);
    const fomHandle a = closedHandle(scopeA), wide = closedHandle(container);
    ASSERT_EQ(fomDeleteName(&h, &a), fomSuccess) << errors();
    EXPECT_TRUE(same(lookup("same", scopeA), fsmOID{}));
    EXPECT_TRUE(same(lookup("same", scopeB), object));
    EXPECT_THAT(entriesOf(scopeA), IsEmpty());
    ASSERT_EQ(fomDeleteName(&h, &wide), fomSuccess) << errors();
    EXPECT_TRUE(same(lookup("wide", container), fsmOID{}));
    const auto left = entriesOf(object);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(same(left[0].second, scopeB));

    // The records alone go by name or by OID; a name freed so is free.
    const fomHandle b = closedHandle(scopeB);
    ASSERT_EQ(fomDeleteNameByName(&b, "same"), fomSuccess) << errors();
    EXPECT_EQ(nameOf(object, scopeB), "");
    ASSERT_EQ(fomDeleteNameByOID(&b, &object), fomFailure);  // nothing left to delete
    EXPECT_EQ(fomDeleteNameByName(&b, "same"), fomFailure);
}

// Deleting an object removes its associations (fomDAAll, every mode that
// takes names): whether the scope or the named object goes, the name goes
// with both records and the other side's entry.
TEST_F(Names, DeletingTheScopeOrTheNamedObjectRemovesTheName) {
    for (bool deleteScope : {true, false}) {
        SCOPED_TRACE(deleteScope ? "scope" : "named object");
        const fsmOID scope = newObject(), object = newObject();
        const std::string text = deleteScope ? "gone-with-scope" : "gone-with-object";
        ASSERT_EQ(name(text.c_str(), object, scope), fomSuccess) << errors();
        fomHandle h = closedHandle(deleteScope ? scope : object);
        ASSERT_EQ(fomOpenObj(&h, fomOpenUpdate, 0, om), fomSuccess);
        ASSERT_EQ(fomDAAll(fomOCBGroup(h.ocb), fomDAAllEveryone), fomSuccess) << errors();
        fomCloseObj(&h, 0, om);
        EXPECT_TRUE(same(lookup(text, scope), fsmOID{}));
        EXPECT_EQ(nameOf(object, scope), "");
        EXPECT_THAT(entriesOf(scope), IsEmpty());
        EXPECT_THAT(entriesOf(object), IsEmpty());
        // The name is free again.
        const fsmOID next = newObject();
        EXPECT_EQ(name(text.c_str(), next, scope), fomSuccess) << errors();
    }
}

TEST_F(Names, AName255LongRoundTripsAndA256OneIsRefusedBeforeAnythingIsWritten) {
    const fsmOID scope = newObject(), object = newObject(), other = newObject();
    const std::string longest(255, 'x'), tooLong = std::string(256, 'y');
    ASSERT_EQ(name(longest.c_str(), object, scope), fomSuccess) << errors();
    EXPECT_TRUE(same(lookup(longest, scope), object));
    EXPECT_EQ(nameOf(object, scope), longest);
    // A buffer one byte short of the name and its terminator: refused, not cut.
    char small[255];
    uint16_t length = 0;
    EXPECT_EQ(fomGetName(&scope, &object, small, sizeof small, &length), fomFailure);
    EXPECT_THAT(numbers(), ElementsAre(fomMsgNameTooLong));

    signalled().clear();
    EXPECT_EQ(name(tooLong.c_str(), other, scope), fomFailure);
    EXPECT_THAT(numbers(), ElementsAre(fomMsgNameTooLong));
    EXPECT_EQ(nameOf(other, scope), "");
    EXPECT_THAT(entriesOf(other), IsEmpty());
    // Its length byte would read 0: a name of the first byte of it is not
    // there either.
    EXPECT_TRUE(same(lookup(tooLong, scope), fsmOID{}));
    EXPECT_TRUE(recordBytes(scope, nameKey(scope, ""), fomNameHashKind).empty());

    signalled().clear();
    const fomHandle s = closedHandle(scope);
    EXPECT_EQ(fomDeleteNameByName(&s, tooLong.c_str()), fomFailure);
    EXPECT_THAT(numbers(), ElementsAre(fomMsgNameTooLong));
    ASSERT_EQ(fomDeleteNameByName(&s, longest.c_str()), fomSuccess) << errors();
    EXPECT_TRUE(same(lookup(longest, scope), fsmOID{}));
}

TEST_F(Names, NamesLastPastCommit) {
    const fsmOID scope = newObject(), object = newObject();
    ASSERT_EQ(name("kept", object, scope), fomSuccess) << errors();
    ASSERT_NO_FATAL_FAILURE(commit());
    EXPECT_TRUE(same(lookup("kept", scope), object));
    EXPECT_EQ(nameOf(object, scope), "kept");
    EXPECT_EQ(entriesOf(scope).size(), 1u);
}

// A container whose hash pages were written by a big-endian machine (type
// 3): the records are stored in that order, found by local-order keys, and
// the named OID comes back in local order.
TEST_F(Names, RecordsOnAPageOfTheOtherByteOrderAreFoundByLocalKeys) {
    const int oc = fomNewOC(kSysDb, 0, 0, 0, "bigendian", 1);
    ASSERT_GT(oc, 0) << errors();
    xfsmOc *pOc = fsmFindOcHash(kSysDb, uint16_t(oc));
    ASSERT_NE(pOc, nullptr);
    const uint32_t hashPages = pOc->ocDisk.hashPages;
    ASSERT_GT(hashPages, 0u);
    // Every hash page made (by records of another scope), then marked as
    // the other machine's.
    std::vector<fsmBC *> pages(hashPages + 1, nullptr);
    const uint32_t dbOc = uint32_t(kSysDb) | uint32_t(oc) << 16;
    for (uint32_t i = 0, made = 0; made < hashPages && i < 1000; i++) {
        std::vector<uint8_t> record = {1, 0, 0, 0, uint8_t(i), uint8_t(i >> 8)};
        fsmHandle h{};
        ASSERT_EQ(fsmCreateHash(fomNamedRecordKind, record.data(), int(record.size()), &h, dbOc, 0,
                                record.data(), int(record.size()), 0, fomNameHashKind),
                  fsmOK);
        const uint32_t page = h.pBc->lPage;
        if (page <= hashPages && pages[page] == nullptr) {
            pages[page] = h.pBc;
            made++;
        }
        fsmCloseVar(&h, 1, nullptr);
    }
    for (uint32_t p = 1; p <= hashPages; p++) {
        ASSERT_NE(pages[p], nullptr) << p;
        reinterpret_cast<fsmPG *>(pages[p]->pgp)->arch = 3;
    }

    const fsmOID scope{kSysDb, uint16_t(oc), 0, 0x0102};  // key word 0x00000102
    const fsmOID object = newObject();
    ASSERT_EQ(name("swapped", object, scope), fomSuccess) << errors();

    auto be16 = [](std::vector<uint8_t> &b, uint16_t v) {
        b.push_back(uint8_t(v >> 8));
        b.push_back(uint8_t(v));
    };
    std::vector<uint8_t> nameRecord = {0, 0, 1, 2, 7}, oidRecord = {0, 0, 1, 2};
    for (char c : std::string("swapped")) nameRecord.push_back(uint8_t(c));
    for (uint16_t w : {object.db, object.oc, object.page, object.slot}) {
        be16(nameRecord, w);
        be16(oidRecord, w);
    }
    for (char c : std::string("swapped")) oidRecord.push_back(uint8_t(c));
    EXPECT_EQ(recordBytes(scope, nameKey(scope, "swapped"), fomNameHashKind), nameRecord);
    EXPECT_EQ(recordBytes(scope, oidKey(scope, object), fomOidHashKind), oidRecord);

    EXPECT_TRUE(same(lookup("swapped", scope), object));
    EXPECT_EQ(nameOf(object, scope), "swapped");
    fomHandle h = closedHandle(object);
    const fomHandle s = closedHandle(scope);
    ASSERT_EQ(fomDeleteName(&h, &s), fomSuccess) << errors();
    EXPECT_TRUE(recordBytes(scope, nameKey(scope, "swapped"), fomNameHashKind).empty());
    EXPECT_TRUE(recordBytes(scope, oidKey(scope, object), fomOidHashKind).empty());
    EXPECT_THAT(entriesOf(object), IsEmpty());
}

}  // namespace

// ---- Lookups against the chain walk ------------------------------------------------------

class JournalledNames : public Names {
protected:
    JournalledNames() { journal = true; }

    // The record a walk of its key's hash chain finds first (what every
    // lookup did before the name index), as its bytes; empty when the walk
    // finds none. The scope's container must be open.
    std::vector<uint8_t> walkRecord(const fsmOID &scope, const std::vector<uint8_t> &key,
                                    int hashKind) {
        xfsmOc *pOc = fsmFindOcHash(scope.db, scope.oc);
        if (pOc == nullptr || pOc->lockMode == 0 || pOc->pvmap == nullptr) {
            ADD_FAILURE() << "the scope's container is not open";
            return {};
        }
        int error = 0;
        const uint32_t hash = fsmHashKey(fomNamedRecordKind, key.data(), int(key.size()), hashKind,
                                         &error);
        const uint32_t page = fsmHashPage(hash, pOc->ocDisk.hashPages, pOc->ocDisk.hashDivisor);
        const fsmVmap *map = pOc->pvmap;
        if (page > map->lPages || page >= map->mapSize ||
            (map->entries[page] & fsmVmapPageMask) == 0)
            return {};
        fsmBC *start = fsmGetAnyPage(pOc->fileDesc, page, fsmFetchRead, pOc, fsmKindAny, scope.oc,
                                     ws);
        if (start == nullptr) {
            ADD_FAILURE() << "hash page " << page << " not read: " << errors();
            return {};
        }
        fsmBC *b = start;
        int slot = 1;
        void *object = nullptr;
        std::vector<uint8_t> bytes;
        if (fsmMatchKey(&b, &slot, key.data(), int(key.size()), 0, 0, &object, hashKind,
                        fomNamedRecordKind, nullptr, 0, scope.oc, ws) == fsmOK) {
            const int length = fsmSlotOf(b->pgp, ws->pageSize, unsigned(slot))->length;
            const uint8_t *p = static_cast<const uint8_t *>(object);
            bytes.assign(p, p + length);
        }
        fsmObjUnpin(start);
        return bytes;
    }
};

// Names given, taken away and changed at random, with commits and aborts
// between them, in a hashed container made as the demo makes its own (no
// initial pages, so two hash pages and long chains). After every step the
// lookups by name and by object agree with the records a walk of the hash
// chains finds, and with a model of the names.
TEST_F(JournalledNames, LookupsAgreeWithTheChainWalkAcrossCommitsAndAborts) {
    const unsigned seed = 5202;
    std::printf("LookupsAgreeWithTheChainWalkAcrossCommitsAndAborts: seed %u\n", seed);
    std::mt19937 random(seed);
    auto pick = [&](size_t n) { return size_t(random() % n); };

    const int oc = fomNewOC(kSysDb, 0, 0, 0, "names", 1);
    ASSERT_GT(oc, 0) << errors();
    std::vector<fsmOID> objects;
    for (int i = 0; i < 80; i++) objects.push_back(newObject());
    ASSERT_NO_FATAL_FAILURE(commit());
    const fsmOID scope{kSysDb, uint16_t(oc), 0, 0};

    std::set<std::string> pool;
    while (pool.size() < 200) {
        std::string text;
        const size_t length = 1 + pick(12);
        for (size_t c = 0; c < length; c++) text += char('a' + pick(4));
        pool.insert(text);
    }
    const std::vector<std::string> names(pool.begin(), pool.end());

    // The model: each object's name ("" none), as committed and as now.
    std::vector<std::string> committed(objects.size()), now(objects.size());
    auto ownerOf = [&](const std::string &text) -> int {
        for (size_t i = 0; i < now.size(); i++)
            if (now[i] == text) return int(i);
        return -1;
    };
    auto unusedName = [&]() -> std::string {
        for (;;) {
            const std::string &text = names[pick(names.size())];
            if (ownerOf(text) < 0) return text;
        }
    };
    auto checkName = [&](int step, const std::string &text) {
        const int owner = ownerOf(text);
        const fsmOID found = lookup(text, scope);
        const std::vector<uint8_t> record = walkRecord(scope, nameKey(scope, text),
                                                       fomNameHashKind);
        fsmOID walked{};
        if (!record.empty()) {
            const size_t at = nameKey(scope, text).size();
            ASSERT_GE(record.size(), at + 8) << "step " << step;
            uint16_t w[4];
            memcpy(w, record.data() + at, 8);
            walked = fsmOID{w[0], w[1], w[2], w[3]};
        }
        ASSERT_TRUE(same(found, walked)) << "step " << step << " name " << text;
        ASSERT_TRUE(same(found, owner < 0 ? fsmOID{} : objects[size_t(owner)]))
            << "step " << step << " name " << text;
    };
    auto checkObject = [&](int step, size_t i) {
        const std::string text = nameOf(objects[i], scope);
        const std::vector<uint8_t> record = walkRecord(scope, oidKey(scope, objects[i]),
                                                       fomOidHashKind);
        const std::string walked = record.size() > fomOidRecordKey
                                       ? std::string(record.begin() + fomOidRecordKey, record.end())
                                       : std::string();
        ASSERT_EQ(text, walked) << "step " << step << " object " << i;
        ASSERT_EQ(text, now[i]) << "step " << step << " object " << i;
    };

    for (int step = 0; step < 700; step++) {
        const size_t i = pick(objects.size());
        fomHandle h = closedHandle(objects[i]);
        const fomHandle s = closedHandle(scope);
        const size_t what = pick(100);
        if (what < 4) {
            ASSERT_NO_FATAL_FAILURE(commit());
            committed = now;
        } else if (what < 7) {
            releaseObjects();
            ASSERT_EQ(fomAbortTran(0), fomSuccess) << errors();
            ASSERT_NO_FATAL_FAILURE(bootAndBegin(fomDBModeUpdate));
            now = committed;
        } else if (now[i].empty()) {
            const std::string text = unusedName();
            ASSERT_EQ(name(text.c_str(), objects[i], scope), fomSuccess) << step << errors();
            now[i] = text;
        } else if (what < 60) {
            ASSERT_EQ(fomDeleteName(&h, &s), fomSuccess) << step << errors();
            now[i].clear();
        } else {
            // A new name for a named object.
            ASSERT_EQ(fomDeleteName(&h, &s), fomSuccess) << step << errors();
            const std::string text = unusedName();
            ASSERT_EQ(name(text.c_str(), objects[i], scope), fomSuccess) << step << errors();
            now[i] = text;
        }
        for (int k = 0; k < 4; k++)
            ASSERT_NO_FATAL_FAILURE(checkName(step, names[pick(names.size())]));
        for (int k = 0; k < 2; k++)
            ASSERT_NO_FATAL_FAILURE(checkObject(step, pick(objects.size())));
    }
    // The lookups of both kinds were answered by the index by the end.
    for (const std::string &text : names) ASSERT_NO_FATAL_FAILURE(checkName(-1, text));
    for (size_t i = 0; i < objects.size(); i++) ASSERT_NO_FATAL_FAILURE(checkObject(-1, i));
    const fsmKeyIndex *index = fsmKeyIndexIfAny(fsmFindOcHash(kSysDb, uint16_t(oc)));
    ASSERT_NE(index, nullptr);
    EXPECT_NE(fsmKeyIndexFindShape(index, 0, fomOidRecordKey, fomOidHashKind), -1);
    EXPECT_TRUE(signalled().empty()) << errors();
}
