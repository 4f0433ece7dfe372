// Index upkeep: re-checking changed objects at commit, unique conflicts,
// the index modes, deleted containers' entries in global indexes, and a
// random workload whose indexes must always equal a scan of their objects.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <map>
#include <random>
#include <tuple>
#include <vector>

#include "fvtest.h"
#include "scope_fixture.h"
#include "index/fim_create.h"
#include "index/fim_reg.h"
#include "index/fim_upkeep.h"
#include "objects/fom_index.h"
#include "objects/fom_life.h"
#include "objects/fom_newdb.h"
#include "objects/fom_obj.h"
#include "objects/fom_oc.h"
#include "objects/fom_tran.h"

namespace {

using namespace scopes;

bool less(const fsmOID &a, const fsmOID &b) {
    return std::tie(a.db, a.oc, a.page, a.slot) < std::tie(b.db, b.oc, b.page, b.slot);
}

class Upkeep : public IndexScopes {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(IndexScopes::SetUp());
        db = newDatabase("upkeep");
        ASSERT_NO_FATAL_FAILURE(commit());
    }

    // Changes an object's members (the other key too when given).
    void change(const fsmOID &oid, int32_t key, int32_t other = 0) {
        fomHandle h = closedH(oid);
        ASSERT_EQ(fomOpenObj(&h, fomOpenUpdate, 0, om), fomSuccess) << errors();
        static_cast<Item *>(h.data)->key = key;
        static_cast<Item *>(h.data)->other = other;
        ASSERT_EQ(fomCloseObj(&h, 0, om), fomSuccess);
    }
    void remove(const fsmOID &oid) {
        fomHandle h = closedH(oid);
        ASSERT_EQ(fomOpenObj(&h, fomOpenUpdate, 0, om), fomSuccess) << errors();
        ASSERT_EQ(fomDeleteObj(&h, nullptr, nullptr), fomSuccess) << errors();
    }
    int32_t keyOf(const fsmOID &oid) {
        // An entry of an object that is gone shows as the smallest key.
        fomHandle h = closedH(oid);
        if (fomOpenObj(&h, fomOpenRead, 0, om) != fomSuccess) {
            signalled().clear();
            return INT32_MIN;
        }
        const int32_t k = static_cast<Item *>(h.data)->key;
        fomCloseObj(&h, 0, om);
        return k;
    }
    // The index's entries in key order as (key, object).
    std::vector<std::pair<int32_t, fsmOID>> keyed(const fsmOID &index) {
        std::vector<std::pair<int32_t, fsmOID>> out;
        for (const fsmOID &o : entries(index).objects) out.emplace_back(keyOf(o), o);
        return out;
    }
    // What the index must hold for objects with these keys, in key order
    // (ties by identifier).
    static std::vector<std::pair<int32_t, fsmOID>> expected(std::map<fsmOID, int32_t,
                                                                     decltype(&less)> objects) {
        std::vector<std::pair<int32_t, fsmOID>> out;
        for (const auto &e : objects) out.emplace_back(e.second, e.first);
        std::sort(out.begin(), out.end(), [](const auto &a, const auto &b) {
            return a.first != b.first ? a.first < b.first : less(a.second, b.second);
        });
        return out;
    }
    fimStats stats() {
        fimStats s{};
        fimGetStats(&s);
        return s;
    }

    uint16_t db = 0;
};

// A change of a member that is in no key rewrites nothing at commit; a
// change of the key member replaces the object's entry, and the index is
// in key order again.
TEST_F(Upkeep, OnlyAChangedKeyRewritesTheEntry) {
    const uint16_t oc = newContainer(db, "box").oc;
    std::vector<fsmOID> made;
    for (int i = 0; i < 20; i++) made.push_back(newObject(db, oc, kItem, i * 10));
    const fsmOID index = makeIndex(fimScopeContainer, db, oc, kItem, false);
    ASSERT_NO_FATAL_FAILURE(commit());
    ASSERT_EQ(entries(index).objects, made);

    const struct {
        const char *what;
        int32_t key;
        int32_t other;
        int rewrites;
    } cases[] = {{"other member", 50, 7, 0}, {"key member", 999, 7, 1}, {"back", 50, 8, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(change(made[5], c.key, c.other));
        const fimStats before = stats();
        ASSERT_NO_FATAL_FAILURE(commit());
        const fimStats after = stats();
        EXPECT_EQ(after.deletions - before.deletions, 2 * c.rewrites);  // both trees
        EXPECT_EQ(after.insertions - before.insertions, 2 * c.rewrites);
        std::vector<fsmOID> order = made;
        if (c.key == 999) std::rotate(order.begin() + 5, order.begin() + 6, order.end());
        EXPECT_EQ(entries(index).objects, order);
        EXPECT_EQ(entries(index).oidEntries, made.size());
    }
}

// A key changed to one another object holds in a unique index is reported
// at the next re-check (2010) and that object leaves the index; the commit
// succeeds and the other indexes keep the object.
TEST_F(Upkeep, AUniqueConflictAtTheRecheckLeavesOnlyThatObjectOut) {
    const uint16_t oc = newContainer(db, "box").oc;
    const fsmOID a = newObject(db, oc, kItem, 1);
    const fsmOID b = newObject(db, oc, kItem, 2);
    const fsmOID unique = makeIndex(fimScopeContainer, db, oc, kItem, true);
    const fsmOID plain = makeIndex(fimScopeContainer, db, oc, kItem, false);
    ASSERT_NO_FATAL_FAILURE(commit());
    ASSERT_NO_FATAL_FAILURE(change(b, 1));
    signalled().clear();
    ASSERT_NO_FATAL_FAILURE(commit());
    EXPECT_TRUE(std::any_of(signalled().begin(), signalled().end(),
                            [](const auto &e) { return e.number == fomMsgIdxDuplicate; }))
        << errors();
    EXPECT_EQ(entries(unique).objects, std::vector<fsmOID>{a});
    EXPECT_EQ(entries(unique).oidEntries, 1u);
    EXPECT_EQ(entries(plain).objects.size(), 2u);
}

// Objects that trade keys of a unique index in one transaction (or hand a
// key on to another) hold exactly their new keys after the commit: the
// re-check of the first object meets the entry of an object re-checked
// later, whose old key it is, and that is no conflict. In one container
// (a container index) and across two (a database index, containers
// checked one after the other); a key that is still taken after every
// object was re-checked is signalled as before (the test above).
TEST_F(Upkeep, ObjectsThatTradeUniqueKeysInATransactionKeepTheirEntries) {
    const struct {
        const char *what;
        int kind;
        std::vector<int32_t> before, after;  // the keys of objects 1, 2 (and 3)
    } cases[] = {
        {"trade, one container", fimScopeContainer, {1, 2}, {2, 1}},
        {"hand on, one container", fimScopeContainer, {1, 2, 3}, {2, 3, 4}},
        {"trade, two containers", fimScopeDB, {1, 2}, {2, 1}},
        {"hand on, two containers", fimScopeDB, {1, 2, 3}, {2, 3, 4}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const uint16_t first = newContainer(db, "first").oc;
        const uint16_t second = c.kind == fimScopeDB ? newContainer(db, "second").oc : first;
        std::vector<fsmOID> made;
        for (size_t i = 0; i < c.before.size(); i++)
            made.push_back(newObject(db, i % 2 == 0 ? first : second, kItem, c.before[i]));
        const fsmOID index = makeIndex(c.kind, db, c.kind == fimScopeDB ? 0 : first, kItem, true);
        ASSERT_NO_FATAL_FAILURE(commit());
        // The last object first, so that its old key is free only once
        // the commit has re-checked it.
        for (size_t i = made.size(); i-- > 0;)
            ASSERT_NO_FATAL_FAILURE(change(made[i], c.after[i]));
        signalled().clear();
        ASSERT_NO_FATAL_FAILURE(commit());
        EXPECT_TRUE(signalled().empty()) << errors();
        std::map<fsmOID, int32_t, decltype(&less)> objects(&less);
        for (size_t i = 0; i < made.size(); i++) objects[made[i]] = c.after[i];
        EXPECT_EQ(keyed(index), expected(objects));
        EXPECT_EQ(entries(index).oidEntries, made.size());
        ASSERT_EQ(fomDeleteOC(db, first), fomSuccess) << errors();
        if (second != first) {
            ASSERT_EQ(fomDeleteOC(db, second), fomSuccess) << errors();
        }
        ASSERT_NO_FATAL_FAILURE(commit());
    }
}

// In index mode 3 commit leaves the indexes as they were, until the
// explicit request brings one object up to date; the request does nothing
// in the other modes.
TEST_F(Upkeep, InModeThreeOnlyTheExplicitRequestChangesTheIndexes) {
    const uint16_t oc = newContainer(db, "box").oc;
    const fsmOID a = newObject(db, oc, kItem, 1);
    const fsmOID index = makeIndex(fimScopeContainer, db, oc, kItem, false);
    ASSERT_NO_FATAL_FAILURE(commit());

    fimSetIndexMode(3);
    const fsmOID b = newObject(db, oc, kItem, 0);
    ASSERT_NO_FATAL_FAILURE(change(a, 5));
    ASSERT_NO_FATAL_FAILURE(commit());
    EXPECT_EQ(keyed(index), (std::vector<std::pair<int32_t, fsmOID>>{{5, a}}));

    fomHandle hb = closedH(b);
    fimSetIndexMode(1);
    EXPECT_EQ(fimUpdateIndexes2(&hb, fimOpCreated), fimSuccess);
    EXPECT_EQ(entries(index).objects.size(), 1u);
    fimSetIndexMode(3);
    EXPECT_EQ(fimUpdateIndexes2(&hb, fimOpCreated), fimSuccess) << errors();
    EXPECT_EQ(keyed(index), (std::vector<std::pair<int32_t, fsmOID>>{{0, b}, {5, a}}));
    fomHandle ha = closedH(a);
    ASSERT_NO_FATAL_FAILURE(change(a, 9));
    EXPECT_EQ(fimUpdateIndexes2(&ha, fimOpChanged), fimSuccess) << errors();
    EXPECT_EQ(keyed(index), (std::vector<std::pair<int32_t, fsmOID>>{{0, b}, {9, a}}));
    fimSetIndexMode(1);
}

// In index mode 2 recorded pages are processed when the 250th is there and
// a varray is next created or opened; before that the table waits.
TEST_F(Upkeep, InModeTwoThe250thRecordedPageMakesProcessingDue) {
    const uint16_t oc = newContainer(db, "box").oc;
    const fsmOID a = newObject(db, oc, kItem, 1);
    const fsmOID index = makeIndex(fimScopeContainer, db, oc, kItem, false);
    ASSERT_NO_FATAL_FAILURE(commit());
    fimSetIndexMode(2);
    fomHandle h = closedH(a);
    ASSERT_EQ(fomOpenObj(&h, fomOpenUpdate, 0, om), fomSuccess) << errors();
    static_cast<Item *>(h.data)->key = 77;
    // The storage manager's call before it writes the page records it.
    ASSERT_EQ(fimProcessDirtyPage(h.ocb->handle.pBc, 0), fimSuccess);
    ASSERT_GE(fimDirtyPageCount(), 1);
    // Pages of a container that is not open count but are passed over.
    for (uint32_t p = 1; fimDirtyPageCount() < fimDuePages - 1; p++)
        ASSERT_EQ(fimAddDirtyPage(db, 999, p), fimSuccess);
    EXPECT_EQ(fimProcessList(nullptr), 1);
    EXPECT_EQ(fimDirtyPageCount(), fimDuePages - 1);  // not due yet

    ASSERT_EQ(fimAddDirtyPage(db, 999, 9999), fimSuccess);
    EXPECT_EQ(fimProcessList(nullptr), 1) << errors();
    EXPECT_EQ(fimDirtyPageCount(), 0);
    EXPECT_EQ(keyed(index), (std::vector<std::pair<int32_t, fsmOID>>{{77, a}}));
    ASSERT_EQ(fomCloseObj(&h, 0, om), fomSuccess);
    fimSetIndexMode(1);
}

// Dropping an object from an index also works for the index's only entry,
// whose deletion leaves the tree an empty root leaf; the identifier tree's
// entry goes with it.
TEST_F(Upkeep, DroppingTheOnlyEntryEmptiesTheIndex) {
    const uint16_t oc = newContainer(db, "box").oc;
    const fsmOID a = newObject(db, oc, kItem, 1);
    const fsmOID indexes[] = {makeIndex(fimScopeContainer, db, oc, kItem, true),
                              makeIndex(fimScopeDB, db, 0, kItem, false)};
    ASSERT_NO_FATAL_FAILURE(commit());
    for (const fsmOID &index : indexes) {
        SCOPED_TRACE(index);
        ASSERT_EQ(entries(index).objects, std::vector<fsmOID>{a});
        fomHandle h = closedH(a), ih = closedH(index);
        EXPECT_EQ(fimDropFromIndex(&h, &ih), fimSuccess) << errors();
        EXPECT_TRUE(entries(index).objects.empty());
        EXPECT_EQ(entries(index).oidEntries, 0u);
    }
}

// Deleting a container takes its objects' entries out of the database's
// and the federation's indexes at commit; the other container's stay.
TEST_F(Upkeep, ADeletedContainersEntriesLeaveTheGlobalIndexesAtCommit) {
    const uint16_t gone = newContainer(db, "gone").oc;
    const uint16_t stays = newContainer(db, "stays").oc;
    std::vector<fsmOID> kept;
    for (int i = 0; i < 10; i++) {
        newObject(db, gone, kItem, i);
        kept.push_back(newObject(db, stays, kItem, 100 + i));
    }
    const fsmOID dbIndex = makeIndex(fimScopeDB, db, 0, kItem, false);
    const fsmOID fdIndex = makeIndex(fimScopeFD, 0, 0, kItem, false);
    ASSERT_NO_FATAL_FAILURE(commit());
    ASSERT_EQ(entries(dbIndex).objects.size(), 20u);
    ASSERT_EQ(fomDeleteOC(db, gone), fomSuccess) << errors();
    ASSERT_NO_FATAL_FAILURE(commit());
    for (const fsmOID &index : {dbIndex, fdIndex}) {
        EXPECT_EQ(entries(index).objects, kept) << index;
        EXPECT_EQ(entries(index).oidEntries, kept.size()) << index;
    }
}

// Objects in a container of database 1 are kept in their indexes at every
// commit as any others: created, changed and deleted, in the container's
// own index and in the federation's.
TEST_F(Upkeep, ObjectsOfDatabaseOneAreKeptInTheirIndexesAtEveryCommit) {
    const uint16_t home = newContainer(kSysDb, "home").oc;
    const fsmOID local = makeIndex(fimScopeContainer, kSysDb, home, kItem, false);
    const fsmOID federation = makeIndex(fimScopeFD, 0, 0, kItem, true);
    ASSERT_NO_FATAL_FAILURE(commit());
    std::map<fsmOID, int32_t, decltype(&less)> objects(&less);
    for (int32_t k : {5, 3, 9, 1}) objects[newObject(kSysDb, home, kItem, k)] = k;
    ASSERT_NO_FATAL_FAILURE(commit());
    auto check = [&](const char *when) {
        SCOPED_TRACE(when);
        for (const fsmOID &index : {local, federation}) {
            EXPECT_EQ(keyed(index), expected(objects)) << index;
            EXPECT_EQ(entries(index).oidEntries, objects.size()) << index;
        }
    };
    check("created");
    auto it = objects.begin();
    ASSERT_NO_FATAL_FAILURE(change(it->first, 40));
    it->second = 40;
    ++it;
    ASSERT_NO_FATAL_FAILURE(remove(it->first));
    objects.erase(it);
    objects[newObject(kSysDb, home, kItem, 7)] = 7;
    ASSERT_NO_FATAL_FAILURE(commit());
    check("changed");
}

// Deleting a database takes its objects' entries out of the federation's
// indexes, deletes its own indexes and the federation indexes whose key
// description lay in it; the other database's entries stay.
TEST_F(Upkeep, ADeletedDatabasesEntriesAndIndexesGoWithIt) {
    const uint16_t other = newDatabase("goes");
    ASSERT_NO_FATAL_FAILURE(commit());
    const uint16_t there = newContainer(other, "there").oc;
    const uint16_t here = newContainer(db, "here").oc;
    std::vector<fsmOID> kept;
    for (int i = 0; i < 10; i++) {
        newObject(other, there, kItem, i);
        kept.push_back(newObject(db, here, kItem, 100 + i));
    }
    const fsmOID fdIndex = makeIndex(fimScopeFD, 0, 0, kItem, false);
    const fsmOID describedThere = makeIndex(fimScopeFD, other, 0, kItem, false);
    const fsmOID otherIndex = makeIndex(fimScopeDB, other, 0, kItem, false);
    ASSERT_NO_FATAL_FAILURE(commit());
    ASSERT_EQ(entries(fdIndex).objects.size(), 20u);
    ASSERT_EQ(entries(describedThere).objects.size(), 20u);
    ASSERT_EQ(entries(otherIndex).objects.size(), 10u);

    ASSERT_EQ(fomDeleteDB(other, nullptr), fomSuccess) << errors();
    ASSERT_NO_FATAL_FAILURE(commit());
    EXPECT_EQ(entries(fdIndex).objects, kept);
    EXPECT_EQ(entries(fdIndex).oidEntries, kept.size());
    // The federation's list of indexes no longer holds the one described
    // in the deleted database.
    fomHandle scope = fimScopeHandle(fimScopeHandleFD, 0);
    uint32_t count = 0;
    fsmOID *listed = nullptr;
    ASSERT_EQ(fomGetIndexAllIndexesInScope(&count, &listed, &scope), fomSuccess) << errors();
    const std::vector<fsmOID> federation(listed, listed + count);
    free(listed);
    EXPECT_EQ(federation, std::vector<fsmOID>{fdIndex});
}

// Random creates, key changes and deletes in a versioned and an
// unversioned container, committed in rounds: after every commit, and in
// a new process, each index (of either container, of the database, of the
// federation) holds exactly its objects in key order.
TEST_F(Upkeep, AfterRandomChangesEveryIndexEqualsItsObjects) {
    const uint16_t versioned = newContainer(db, "versioned").oc;
    // A container that keeps no versions of its map, with its container
    // object, as the object manager makes the trees' container of an index.
    fomHandle unversionedObject{};
    ASSERT_EQ(fomNewObjInOC(1002, db, 0, &unversionedObject, 0, 0, 0, "unversioned",
                            fomOcKindHidden),
              fomSuccess)
        << errors();
    const uint16_t unversioned = fomOCBOid(unversionedObject.ocb).oc;
    ASSERT_EQ(fomCloseObj(&unversionedObject, 0, om), fomSuccess);
    const uint16_t ocs[] = {versioned, unversioned};
    using Objects = std::map<fsmOID, int32_t, decltype(&less)>;
    Objects all(&less);
    std::map<uint16_t, Objects> in;
    for (uint16_t oc : ocs) in.emplace(oc, Objects(&less));
    std::mt19937 rng(59);
    auto create = [&](uint16_t oc) {
        const int32_t k = int32_t(rng() % 50);
        const fsmOID o = newObject(db, oc, kItem, k);
        all[o] = k;
        in.at(oc)[o] = k;
    };
    for (uint16_t oc : ocs)
        for (int i = 0; i < 15; i++) create(oc);
    ASSERT_EQ(fsmFindOcHash(db, unversioned)->ocDisk.version, 0);
    ASSERT_EQ(fsmFindOcHash(db, versioned)->ocDisk.version, 1);
    std::map<uint16_t, fsmOID> ocIndex;
    for (uint16_t oc : ocs) ocIndex[oc] = makeIndex(fimScopeContainer, db, oc, kItem, false);
    const fsmOID dbIndex = makeIndex(fimScopeDB, db, 0, kItem, false);
    const fsmOID fdIndex = makeIndex(fimScopeFD, 0, 0, kItem, false);
    // An unversioned container is closed before the commit, which writes
    // its changed pages.
    auto closeUnversioned = [&] {
        for (int i = 0; i < 16; i++) {
            const xfsmOc *p = fsmFindOcHash(db, unversioned);
            if (p == nullptr || p->lockMode == 0) return;
            ASSERT_EQ(fsmCloseOcForce(db, unversioned, 0, nullptr), fsmOK) << errors();
        }
        FAIL() << "the unversioned container stays open";
    };
    ASSERT_NO_FATAL_FAILURE(closeUnversioned());
    ASSERT_NO_FATAL_FAILURE(commit());

    auto check = [&](const char *when) {
        SCOPED_TRACE(when);
        for (const auto &e : ocIndex) EXPECT_EQ(keyed(e.second), expected(in.at(e.first))) << e.first;
        EXPECT_EQ(keyed(dbIndex), expected(all));
        EXPECT_EQ(keyed(fdIndex), expected(all));
        EXPECT_EQ(entries(dbIndex).oidEntries, all.size());
    };
    check("created");
    for (int round = 0; round < 4; round++) {
        for (int step = 0; step < 25; step++) {
            const uint16_t oc = ocs[rng() % 2];
            Objects &mine = in.at(oc);
            const unsigned what = rng() % 3;
            if (what == 0 || mine.empty()) {
                create(oc);
                continue;
            }
            auto it = mine.begin();
            std::advance(it, rng() % mine.size());
            const fsmOID o = it->first;
            if (what == 1) {
                const int32_t k = int32_t(rng() % 50);
                ASSERT_NO_FATAL_FAILURE(change(o, k));
                mine[o] = all[o] = k;
            } else {
                ASSERT_NO_FATAL_FAILURE(remove(o));
                mine.erase(o);
                all.erase(o);
            }
        }
        ASSERT_NO_FATAL_FAILURE(closeUnversioned());
        ASSERT_NO_FATAL_FAILURE(commit());
        check("committed");
    }

    // A new process sees the same.
    std::vector<std::pair<int32_t, fsmOID>> want = expected(all);
    const fvtest::ChildResult child = fvtest::runInChild([&] {
        if (bootInNewProcess(fomDBModeRead) != 0) _exit(2);
        std::vector<std::pair<int32_t, fsmOID>> got = keyed(dbIndex);
        _exit(got == want ? 0 : 3);
    });
    EXPECT_TRUE(child.exited) << child.err;
    EXPECT_EQ(child.exitStatus, 0) << child.err;
}

}  // namespace
