// Containers: numbering to 32766, batches, sizes, the default container
// object, names and their reuse, opening, closing, deletion with the links
// that leave a container, and 2,000 containers found again by another
// process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fvtest.h"
#include "sysdb_fixture.h"
#include "objects/fom_assoc.h"
#include "objects/fom_name.h"
#include "objects/fom_obj.h"
#include "objects/fom_var.h"
#include "storage/objects/fsm_key.h"
#include "storage/objects/fsm_obj.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr uint32_t kPlainClass = fomClassCheckOutInfo;  // any class derived from fvObj
constexpr uint32_t kLink = 0x04000777;                  // a two-way association

// Each helper that opens the root object or the catalog closes it again in the same mode before
// returning. The tests that compare the catalog's open count before and after a call depend on
// that balance.
class Containers : public SystemDatabase {
protected:
    // Reads hiOcId, the number of the last container given out; the next creation gets this plus
    // one. Opening the root object leaves the catalog open as well, so the object and the catalog
    // are closed separately.
    uint32_t counter(uint16_t db = kSysDb) {
        fomHandle root;
        EXPECT_EQ(fomOpenDBRootObj(db, db, &root, fomDBModeRead), fomSuccess);
        const uint32_t n = static_cast<fomDBRoot2 *>(root.data)->hiOcId;
        fomCloseObj(&root, 0, om);
        fomCloseCatOC(db, fomDBModeRead);
        return n;
    }
    // Moves the counter without making containers, so a test can start just below the limit. The
    // ASSERT inside returns from this helper alone, which is why callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    void setCounter(uint32_t n, uint16_t db = kSysDb) {
        fomHandle root;
        ASSERT_EQ(fomOpenDBRootObj(db, db, &root, fomDBModeUpdate), fomSuccess);
        static_cast<fomDBRoot2 *>(root.data)->hiOcId = n;
        fomCloseObj(&root, 0, om);
        fomCloseCatOC(db, fomDBModeUpdate);
    }
    // The live container of the name, or 0.
    uint16_t byName(const char *name, uint16_t db = kSysDb) {
        // Stays 0 when the lookup fails. A failed lookup also signals fomMsgNoSuchContainerName
        // while signalling is on, so tests clear the recorded messages before they count them.
        uint16_t oc = 0;
        fomOCLookupByName(db, name, &oc);
        return oc;
    }
    // The catalog entry of (db, oc), whatever its deletion mark; closed
    // handle, or kind 0 when there is none.
    fomHandle entryOf(uint16_t db, uint16_t oc) {
        fomHandle h{};
        EXPECT_EQ(fomOpenCatOC(db, fomDBModeRead), fomSuccess);
        // Resets the whole handle when the probe fails, so that callers can test for kind 0.
        if (fomProbeOCObj(&h, db, oc, 0) != fomSuccess) h = fomHandle{};
        fomCloseCatOC(db, fomDBModeRead);
        return h;
    }
    int catalogOpens(uint16_t db) {
        // Reads the open count from the session's container table. An entry whose lockMode is 0
        // counts as not open, whatever its openCount holds.
        xfsmOc *p = fsmFindOcHash(db, fomCatalogContainer);
        return p == nullptr || p->lockMode == 0 ? 0 : p->openCount;
    }
    fomHandle newObject(uint16_t db, uint16_t oc) {
        fomHandle nearH{};
        nearH.kind = fomHandleClosed;
        // Page 0 and slot 0 name no object: the near handle just carries the database and
        // container the new object goes into. The handle returned is open, and the caller has to
        // close it.
        nearH.oid = fsmOID{db, oc, 0, 0};
        fomHandle h{};
        EXPECT_EQ(fomNewObj(kPlainClass, &nearH, &h, 0, 0, 0, nullptr), fomSuccess) << errors();
        return h;
    }
    // Entries of the object's association array naming target.
    int linksTo(fomHandle *object, const fsmOID &target) {
        fomVCB *array = fomOCBGroup(object->ocb);
        // An object that has no association array yet has no links, and there is nothing to open.
        if (array->handle.slot == fomVarrayAbsent) return 0;
        EXPECT_EQ(fomOpenVar(array, om), fomSuccess);
        const uint8_t *b = static_cast<const uint8_t *>(fomVarBytes(array));
        // The array starts with a 4-byte count, and its entries of 12 bytes begin at offset 8: a
        // 4-byte number, then the four 16-bit parts of the target's OID. Entry 1, for example, has
        // its number at 20 and its OID at 24.
        uint32_t count = 0;
        memcpy(&count, b, 4);
        int n = 0;
        for (uint32_t i = 0; i < count; i++) {
            uint32_t number;
            uint16_t t[4];
            memcpy(&number, b + 8 + 12 * i, 4);
            memcpy(t, b + 12 + 12 * i, 8);
            // An entry with number 0 is not counted as a link, even if its OID bytes match the
            // target.
            if (number != 0 && t[0] == target.db && t[1] == target.oc && t[2] == target.page &&
                t[3] == target.slot)
                n++;
        }
        return n;
    }
};

TEST_F(Containers, IdsRunTo32766AndTheNextCreationChangesNothing) {
    // With 32765 as the last number given out, the next creation takes 32766, the highest one
    // allowed, and the one after it has none left.
    ASSERT_NO_FATAL_FAILURE(setCounter(32765));
    EXPECT_EQ(fomNewOC(kSysDb, 0, 0, 0, "last", 0), 32766) << errors();
    EXPECT_EQ(counter(), 32766u);
    EXPECT_EQ(fomNewOC(kSysDb, 0, 0, 0, "beyond", 0), 0);
    EXPECT_THAT(numbers(), ElementsAre(fomMsgNoContainerIds));
    EXPECT_EQ(counter(), 32766u);
    EXPECT_EQ(byName("last"), 32766);
    // Drops the message of the refused creation, so that the list checked below holds the lookup's
    // message alone.
    signalled().clear();
    EXPECT_EQ(byName("beyond"), 0);
    EXPECT_THAT(numbers(), ElementsAre(fomMsgNoSuchContainerName));
}

TEST_F(Containers, ABatchPastTheLimitIsRefusedBeforeAnythingIsMade) {
    // Seven more from 32760 would end at 32767, one past the limit. Numbers 32761 to 32766 would
    // still fit, but the batch is refused as a whole: its first number is neither in the session's
    // table nor in the catalog.
    ASSERT_NO_FATAL_FAILURE(setCounter(32760));
    EXPECT_EQ(fomNewBOC(1002, kSysDb, 0, 0, 0, 7), 0);
    EXPECT_THAT(numbers(), ElementsAre(fomMsgNoContainerIds));
    EXPECT_EQ(counter(), 32760u);
    EXPECT_EQ(fsmFindOcHash(kSysDb, 32761), nullptr);
    EXPECT_EQ(entryOf(kSysDb, 32761).kind, 0);

    signalled().clear();
    // After the default and the schema container.
    ASSERT_NO_FATAL_FAILURE(setCounter(3));
    // A batch returns the first of its numbers: from a counter of 3, three containers become 4, 5
    // and 6, and the counter ends at 6.
    EXPECT_EQ(fomNewBOC(1002, kSysDb, 0, 0, 0, 3), 4) << errors();
    EXPECT_EQ(counter(), 6u);
    for (uint16_t oc : {4, 5, 6}) {
        EXPECT_NE(fsmFindOcHash(kSysDb, oc), nullptr) << oc;
        fomHandle e = entryOf(kSysDb, oc);
        ASSERT_EQ(e.kind, fomHandleClosed) << oc;
        // The handle from entryOf is closed, so the entry is opened again by its OID before its
        // fields can be read.
        ASSERT_EQ(fomOpenObj2(&e, fomDBModeRead, om), fomSuccess);
        EXPECT_EQ(static_cast<fomOC2 *>(e.data)->ocId, oc);
        EXPECT_EQ(static_cast<fomOC2 *>(e.data)->kind, 0);
        fomCloseObj(&e, 0, om);
    }
    EXPECT_EQ(fomNewBOC(999999, kSysDb, 0, 0, 0, 1), 0);
    EXPECT_THAT(numbers(), ElementsAre(fomMsgUnknownType));
}

TEST_F(Containers, AFailedCreationLeavesNoEntryNameOrCounterBehind) {
    const uint32_t before = counter();
    // The number that the next creation will take, worked out beforehand so that it can be
    // occupied.
    const uint16_t next = uint16_t(before + 1);
    // A storage container of the next number is in the session's table
    // already, so the storage manager refuses to make it (4563) after the
    // entry and its name were made.
    fomDBEntry *e = nullptr;
    ASSERT_EQ(fomDBOpened(kSysDb, &e), fomSuccess);
    // Made straight at the storage manager, which writes no catalog entry and leaves the counter
    // alone. The object manager therefore still picks this number next and meets the collision
    // late in its work.
    ASSERT_EQ(fsmCreateOc(e->fileDesc, next, kSysDb, next, 2, 10, 0, 1, 0, 0), fsmOK);
    EXPECT_EQ(fomNewOC(kSysDb, 0, 0, 0, "delta", 0), 0);
    // Looks for the storage manager's number among the messages, so others signalled on the way
    // out do not matter.
    EXPECT_THAT(numbers(), ::testing::Contains(4563u));
    EXPECT_EQ(counter(), before);
    EXPECT_EQ(entryOf(kSysDb, next).kind, 0);
    signalled().clear();
    ASSERT_EQ(fomClearSignalErr(), fomSuccess);
    EXPECT_EQ(byName("delta"), 0);
    // The failed creation takes back its own entry, name and counter step; the count of system
    // aborts stays 0, so the transaction goes on.
    EXPECT_EQ(om->stats[fomStatSystemAborts], 0u);
    // The container that was in the way is untouched, and the name is free.
    EXPECT_NE(fsmFindOcHash(kSysDb, next), nullptr);
    // Steps the counter over the occupied number. The next creation then gets next + 1, and it can
    // use the name from the failed attempt.
    ASSERT_NO_FATAL_FAILURE(setCounter(next));
    EXPECT_EQ(fomNewOC(kSysDb, 0, 0, 0, "delta", 0), next + 1) << errors();
}

TEST_F(Containers, SizesFollowTheMinimumsAndSevenTenthsForHashPages) {
    struct Case {
        uint32_t pages;
        int hashed;
        uint32_t initial, hash;
    };
    // Hashed containers get at least 4 pages and plain ones at least 2. Hash pages are seven
    // tenths of the size, cut to a whole number: 50 gives 35, and 4 gives 2.8 and so 2. Plain
    // containers have no hash pages.
    for (const Case &c : std::vector<Case>{{3, 1, 4, 2},
                                           {1, 0, 2, 0},
                                           {0, 1, 4, 2},
                                           {0, 0, 2, 0},
                                           {50, 1, 50, 35},
                                           {10, 0, 10, 0}}) {
        const fomOcSizes s = compute_sizes(c.pages, 25, c.hashed);
        EXPECT_EQ(s.initialPages, c.initial) << c.pages << " " << c.hashed;
        EXPECT_EQ(s.hashPages, c.hash) << c.pages << " " << c.hashed;
        EXPECT_EQ(s.growthPercent, 25u);
    }
    // The same rules seen through a real creation: 3 pages requested with hashing become 4 with 2
    // hash pages, and 1 page without hashing becomes 2.
    const int hashed = fomNewOC(kSysDb, 0, 3, 10, "", 1);
    const int plain = fomNewOC(kSysDb, 0, 1, 10, "", 0);
    ASSERT_NE(hashed, 0);
    ASSERT_NE(plain, 0);
    EXPECT_EQ(fsmFindOcHash(kSysDb, hashed)->ocDisk.size, 4u);
    EXPECT_EQ(fsmFindOcHash(kSysDb, hashed)->ocDisk.hashPages, 2u);
    EXPECT_EQ(fsmFindOcHash(kSysDb, plain)->ocDisk.size, 2u);
    EXPECT_EQ(fsmFindOcHash(kSysDb, plain)->ocDisk.hashPages, 0u);
    EXPECT_EQ(fsmFindOcHash(kSysDb, fomCatalogContainer)->ocDisk.hashPages, 35u);
}

TEST_F(Containers, TheDefaultContainerCarriesItsKeyedContainerObject) {
    fsmOID oid{};
    // The packed argument has the database in the low 16 bits and the container in the high 16.
    ASSERT_EQ(fomOpenOC(kSysDb | uint32_t(fomDefaultContainer) << 16, nullptr, fomDBModeRead),
              fomSuccess);
    ASSERT_EQ(fsmGetOcOID(kSysDb, fomDefaultContainer, &oid), fsmOK);
    fomHandle h{};
    h.kind = fomHandleClosed;
    h.oid = oid;
    ASSERT_EQ(fomOpenObj2(&h, fomDBModeRead, om), fomSuccess);
    EXPECT_EQ(fomGetObjType(&h), uint32_t(fomClassDefaultContObj));
    const auto *c = static_cast<const fomDefaultContObj *>(h.data);
    EXPECT_STREQ(c->name, "_fvDefaultContObj");
    EXPECT_EQ(c->dbId, kSysDb);
    EXPECT_EQ(c->ocId, fomDefaultContainer);
    // The mark of a container object is kept in the slot's type bits, apart from the class checked
    // above.
    EXPECT_EQ(fsmHanType(&h.ocb->handle) & fomSlotContainerObject, fomSlotContainerObject);
    fomCloseObj(&h, 0, om);
    // Found by its key as well.
    fomHandle nearH{};
    nearH.kind = fomHandleClosed;
    nearH.oid = fsmOID{kSysDb, fomDefaultContainer, 0, 0};
    // The key is read as one 32-bit number starting at dbId, so it spans dbId and ocId together:
    // database in the low half, container in the high half.
    const uint32_t key = uint32_t(kSysDb) | uint32_t(fomDefaultContainer) << 16;
    fomHandle k{};
    ASSERT_EQ(fomOpenKObj(&k, &nearH, fomDBModeRead, &key, offsetof(fomDefaultContObj, dbId),
                          sizeof key, fsmKeyU32, nullptr, fomClassDefaultContObj),
              fomSuccess)
        << errors();
    EXPECT_EQ(fomOCBOid(k.ocb).slot, oid.slot);
    fomCloseObj(&k, 0, om);
}

TEST_F(Containers, NamesOfLiveContainersAreRefusedAndDeletedOnesTakenOver) {
    const int live = fomNewOC(kSysDb, 0, 0, 0, "alpha", 0);
    ASSERT_NE(live, 0);
    const uint32_t before = counter();
    // The name belongs to a live container, so the creation is refused. It uses up no number, and
    // the name still leads to the first container.
    EXPECT_EQ(fomNewOC(kSysDb, 0, 0, 0, "alpha", 0), 0);
    EXPECT_THAT(numbers(), ElementsAre(fomMsgNameNotUnique));
    EXPECT_EQ(counter(), before);
    EXPECT_EQ(byName("alpha"), live);

    // Deleted in an earlier transaction: the old entry goes.
    const int old = fomNewOC(kSysDb, 0, 0, 0, "beta", 0);
    ASSERT_EQ(fomDeleteOC(kSysDb, uint16_t(old)), fomSuccess) << errors();
    // The commit puts the deletion into an earlier transaction. Without it the creation below
    // would meet the other case, where the old entry is kept.
    ASSERT_NO_FATAL_FAILURE(commit());
    signalled().clear();
    const int taken = fomNewOC(kSysDb, 0, 0, 0, "beta", 0);
    ASSERT_NE(taken, 0) << errors();
    EXPECT_EQ(byName("beta"), taken);
    EXPECT_EQ(entryOf(kSysDb, uint16_t(old)).kind, 0);

    // Deleted in this transaction: the old entry stays, without its name.
    const int recent = fomNewOC(kSysDb, 0, 0, 0, "gamma", 0);
    ASSERT_EQ(fomDeleteOC(kSysDb, uint16_t(recent)), fomSuccess) << errors();
    const int again = fomNewOC(kSysDb, 0, 0, 0, "gamma", 0);
    ASSERT_NE(again, 0) << errors();
    EXPECT_EQ(byName("gamma"), again);
    fomHandle stale = entryOf(kSysDb, uint16_t(recent));
    ASSERT_EQ(stale.kind, fomHandleClosed);
    char name[64];
    uint16_t length = 0;
    // The entry is still there but has lost its name, which fomGetOCObjName answers with fomEnd
    // and no message. The name index leads to the new container alone.
    EXPECT_EQ(fomGetOCObjName(&stale, name, sizeof name, &length), fomEnd);
    EXPECT_THAT(numbers(), IsEmpty());
}

TEST_F(Containers, AContainerDeletedInAnEarlierTransactionIsNotFound) {
    const int oc = fomNewOC(kSysDb, 0, 0, 0, "old", 0);
    ASSERT_NE(oc, 0);
    EXPECT_EQ(fomOCExists(kSysDb, uint16_t(oc)), fomSuccess);
    ASSERT_EQ(fomDeleteOC(kSysDb, uint16_t(oc)), fomSuccess);
    ASSERT_NO_FATAL_FAILURE(commit());
    signalled().clear();
    EXPECT_EQ(byName("old"), 0);
    EXPECT_THAT(numbers(), ElementsAre(fomMsgNoSuchContainerName));
    EXPECT_EQ(fomOCExists(kSysDb, uint16_t(oc)), fomEnd);
    ASSERT_EQ(fomOpenCatOC(kSysDb, fomDBModeRead), fomSuccess);
    // The walk keeps its place in this pair: it starts at container 0, and each successful call
    // leaves the number it found in position[1]. The catalog has to be open around the loop. The
    // deleted container is passed over.
    uint16_t position[2] = {kSysDb, 0};
    std::vector<uint16_t> seen;
    while (fomCatNextOCEntry(position, nullptr, 0, 0) == fomSuccess) seen.push_back(position[1]);
    EXPECT_THAT(seen, ElementsAre(fomDefaultContainer, fomSchemaContainer));
    EXPECT_EQ(fomCloseCatOC(kSysDb, fomDBModeRead), fomSuccess);
    // With signalling off the lookup is silent.
    signalled().clear();
    ASSERT_EQ(fomClearSignalErr(), fomSuccess);
    EXPECT_EQ(byName("old"), 0);
    EXPECT_THAT(numbers(), IsEmpty());
}

TEST_F(Containers, DeletingTheCatalogContainerAnswers2000AndChangesNothing) {
    uint32_t root = 0;
    // Holding the catalog open gives the test an open count and an index root page to compare.
    // Deletion reports success here, so these comparisons are what show that nothing was done.
    ASSERT_EQ(fomOpenCatOC(kSysDb, fomDBModeRead), fomSuccess);
    ASSERT_EQ(fomGetIndexRootPage(kSysDb, &root), fomSuccess);
    const int opens = catalogOpens(kSysDb);
    EXPECT_EQ(fomDeleteOC(kSysDb, fomCatalogContainer), fomSuccess);
    EXPECT_THAT(numbers(), IsEmpty());
    EXPECT_EQ(catalogOpens(kSysDb), opens);
    EXPECT_NE(fsmFindOcHash(kSysDb, fomCatalogContainer), nullptr);
    uint32_t after = 0;
    EXPECT_EQ(fomGetIndexRootPage(kSysDb, &after), fomSuccess);
    EXPECT_EQ(after, root);
}

TEST_F(Containers, ACloseWithAnotherModeWarnsAndStillCloses) {
    const int oc = fomNewOC(kSysDb, 0, 0, 0, "", 0);
    ASSERT_NE(oc, 0);
    ASSERT_NO_FATAL_FAILURE(commit());
    const uint32_t dbOc = kSysDb | uint32_t(oc) << 16;
    ASSERT_EQ(fomOpenOC(dbOc, nullptr, fomDBModeRead), fomSuccess) << errors();
    EXPECT_EQ(fsmOcOpenMode(kSysDb, uint16_t(oc)), fomDBModeRead);
    // Mode 0 does not match the read mode of the open above. The mismatch is signalled, yet the
    // call succeeds and the container's open mode goes back to 0, which means closed.
    EXPECT_EQ(fomCloseOC(kSysDb, uint16_t(oc), 0, nullptr), fomSuccess) << errors();
    EXPECT_THAT(numbers(), ElementsAre(fomMsgOCCloseMode));
    EXPECT_EQ(fsmOcOpenMode(kSysDb, uint16_t(oc)), 0);
}

TEST_F(Containers, OpeningAContainerThatIsNotThereFailsWithoutKeepingTheCatalogOpen) {
    ASSERT_NO_FATAL_FAILURE(commit());
    const int opens = catalogOpens(kSysDb);
    // Container 900 was not created. Looking it up needs the catalog, so the count taken before
    // must be back to the same value after the failure.
    EXPECT_EQ(fomOpenOC(kSysDb | 900u << 16, nullptr, fomDBModeRead), fomFailure);
    EXPECT_EQ(catalogOpens(kSysDb), opens);
    // An empty short name stands for no open database, and the open is refused with that message.
    // This is the live session's own field, so it is put back at the end of the test.
    om->fdShortName[0] = '\0';
    signalled().clear();
    EXPECT_EQ(fomOpenOC(kSysDb | 2u << 16, nullptr, fomDBModeRead), fomFailure);
    EXPECT_THAT(numbers(), ElementsAre(fomMsgFDNotOpen));
    strcpy(om->fdShortName, "catalogtest");
}

TEST_F(Containers, DeletionDropsLinksIntoOtherDatabasesButNotThoseInside) {
    ASSERT_NO_FATAL_FAILURE(makeDatabase(5, "five"));
    const int oc = fomNewOC(kSysDb, 0, 0, 0, "doomed", 0);
    ASSERT_NE(oc, 0);
    // Two objects in the doomed container and one in database 5 give one link that crosses
    // databases, a to t, and one that stays inside, a to b.
    fomHandle a = newObject(kSysDb, uint16_t(oc));
    fomHandle b = newObject(kSysDb, uint16_t(oc));
    fomHandle t = newObject(5, fomDefaultContainer);
    const fsmOID aOid = fomOCBOid(a.ocb), tOid = fomOCBOid(t.ocb);
    fomHandle tClosed{}, bClosed{};
    tClosed.kind = bClosed.kind = fomHandleClosed;
    tClosed.oid = tOid;
    bClosed.oid = fomOCBOid(b.ocb);
    ASSERT_EQ(fomAssocObj(kLink, fomOCBGroup(a.ocb), &tClosed), fomSuccess) << errors();
    ASSERT_EQ(fomAssocObj(kLink, fomOCBGroup(a.ocb), &bClosed), fomSuccess) << errors();
    // The association is two-way, so t now holds an entry for a, although the call was made on a's
    // group.
    EXPECT_EQ(linksTo(&t, aOid), 1);
    fomCloseObj(&a, 0, om);
    fomCloseObj(&b, 0, om);
    uint32_t info = 0;
    ASSERT_EQ(fsmGetOcInfo(kSysDb, uint16_t(oc), &info), fsmOK);
    EXPECT_EQ(info, uint32_t(fomOcInfoOtherDatabase));

    // Taken after both links are made, because the statistic is compared as a difference across
    // the deletion. The object t stays open so that its array can be read again afterwards.
    const uint32_t disassociations = om->stats[fomStatDisassocs];
    ASSERT_EQ(fomDeleteOC(kSysDb, uint16_t(oc)), fomSuccess) << errors();
    EXPECT_EQ(linksTo(&t, aOid), 0);
    // One link left the container (its two ends counted); the one inside
    // it was not followed.
    EXPECT_EQ(om->stats[fomStatDisassocs] - disassociations, 2u);
    fomCloseObj(&t, 0, om);
    // Inside the deleting transaction, before any commit, the container already counts as gone.
    EXPECT_EQ(fomOCExists(kSysDb, uint16_t(oc)), fomEnd);
    EXPECT_EQ(om->stats[fomStatOCsDeleted], 1u);
}

// 2,000 containers, committed, are found by id and by name by a process
// that reads them from the file with a session of its own.
TEST_F(Containers, TwoThousandContainersAreFoundByIdAndNameInANewProcess) {
    std::vector<int> ids;
    for (int i = 0; i < 2000; i++) {
        const int oc = fomNewOC(kSysDb, 0, 0, 0, ("c" + std::to_string(i)).c_str(), 0);
        ASSERT_NE(oc, 0) << i << errors();
        ids.push_back(oc);
    }
    ASSERT_NO_FATAL_FAILURE(commit());
    const fvtest::ChildResult child = fvtest::runInChild([&] {
        fcmSession *s = fcmSessionCreate(fcmComponentParamEnd);
        // Each exit code marks the step that failed: 2 the session, 3 the storage manager, 4 the
        // transaction or the database, 6 the search by id, 7 the search by name, 8 the final open.
        // The parent sees just this status, since a gtest failure recorded in the child would not
        // reach it.
        if (s == nullptr) _exit(2);
        fcmSessionCurrentSet(s);
        fsmNoLock();
        fsmNoLog();
        if (dbtest::startStorage(pageSize, initialBuffers, maxBuffers, true) != fsmOK) _exit(3);
        // These assignments change the child's copies of the fixture's members; the parent keeps
        // the pointers to its own session.
        ws = fsmGetWS();
        om = fomGetWS();
        fomNoLock();
        int32_t id = 0;
        uint32_t fd = 0;
        if (fomBeginTran(&id, 0, 0) != fomSuccess ||
            fomGetFDID(nullptr, bootFile.c_str(), &fd, fomDBModeRead, nullptr) != fomSuccess)
            _exit(4);
        for (int i = 0; i < 2000; i++) {
            if (fomOCExists(kSysDb, uint16_t(ids[size_t(i)])) != fomSuccess) _exit(6);
            uint16_t oc = 0;
            // Success alone is not enough: the name must also lead to the number the parent was
            // given for it.
            if (fomOCLookupByName(kSysDb, ("c" + std::to_string(i)).c_str(), &oc) != fomSuccess ||
                oc != ids[size_t(i)])
                _exit(7);
        }
        if (fomOpenOC(kSysDb | uint32_t(ids.back()) << 16, nullptr, fomDBModeRead) != fomSuccess)
            _exit(8);
        _exit(0);
    });
    EXPECT_TRUE(child.exited);
    EXPECT_EQ(child.exitStatus, 0) << child.err;
}

}  // namespace
