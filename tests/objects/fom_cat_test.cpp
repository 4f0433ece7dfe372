// Catalog entries: keys and their index, lookups, probes, creation on a
// taken key, iteration, removal, and the classes' memory layouts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "sysdb_fixture.h"
#include "index/fim.h"
#include "index/fim_cat.h"
#include "index/fim_page.h"
#include "index/fim_pgfmt.h"
#include "index/fim_rec.h"
#include "storage/objects/fsm_iter.h"
#include "storage/objects/fsm_obj.h"
#include "storage/pages/fsm_pageconv.h"
#include "types/ftm.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Tests of the object manager's catalog against a real system database: each test opens the
// catalog container of kSysDb, creates or finds entries in it, and closes it again in the mode it
// was opened in. An entry is an object in that container plus an index key, the database id in the
// high 16 bits and the container id in the low 16, so the tests check both the keys (lookups,
// probes, iteration) and the number of stored objects. The helpers count objects, create bare
// container entries and collect the ids an iteration yields. Signalled messages are shared state,
// read through numbers() and cleared where a test needs a fresh list.
class Catalog : public SystemDatabase {
protected:
    // Objects in container oc of db (a scan in find mode).
    int objectsIn(uint16_t db, uint16_t oc) {
        // Page and slot 0 put the cursor before the container's objects. The cursor, buf and open
        // carry the scan's position from one call to the next, so they live outside the loop.
        fsmOID cursor{db, oc, 0, 0};
        fsmBC *buf = nullptr;
        int n = 0, open = 0, start = 1;
        for (;;) {
            fsmHandle h{};
            const fsmResult r = fsmNextObj(fsmScanFind, &h, nullptr, nullptr, nullptr, 0, &buf,
                                           &open, &cursor, fsmScanForward, start, ws);
            // Only the first call starts the scan. With start left at 1, later calls would not be
            // continuations of it.
            start = 0;
            if (r != fsmOK && r != fsmNotFound) return n;
            n++;
        }
    }
    // A bare container entry under key (db << 16) | oc, closed again.
    void entry(uint16_t db, uint16_t oc, uint32_t deleting = 0, uint8_t kind = 0) {
        // The ASSERT below leaves only this helper, not the test that called it, which is why
        // callers wrap entry() in ASSERT_NO_FATAL_FAILURE. For database 1 and container 5 the key
        // is 0x00010005.
        fomHandle h;
        ASSERT_EQ(fomCreateOCObj(db, oc, &h), fomSuccess);
        // The members are written through the open handle, so this has to happen before the close.
        // The iteration tests depend on deletingTran and kind being set here.
        auto *e = static_cast<fomOC2 *>(h.data);
        e->dbId = db;
        e->ocId = oc;
        e->deletingTran = deleting;
        e->kind = kind;
        fomCloseObj(&h, 0, om);
    }
    // Collects the container ids of db in the order the iteration gives them. A non-zero skip
    // leaves out hidden containers.
    std::vector<uint16_t> containersOf(uint16_t db, uint8_t skip = 0) {
        std::vector<uint16_t> seen;
        // The position is a pair of database and last container seen. It starts at container 0,
        // the root's key, and each successful call moves position[1] on to the container found.
        uint16_t position[2] = {db, 0};
        fomHandle h;
        fomResult r;
        while ((r = fomCatNextOCEntry(position, &h, 0, skip)) == fomSuccess)
            seen.push_back(position[1]);
        // The loop stops on any result but success, so this tells a normal end from a failure
        // halfway, which would otherwise look like a short list.
        EXPECT_EQ(r, fomEnd);
        return seen;
    }
};

TEST_F(Catalog, ContainersIterateInOrderWithoutTheRootOrDeletedOnes) {
    ASSERT_EQ(fomOpenCatOC(kSysDb, fomDBModeUpdate), fomSuccess);
    ASSERT_NO_FATAL_FAILURE(entry(kSysDb, 5));
    // 2 and 3: the default and the schema container.
    EXPECT_THAT(containersOf(kSysDb), ElementsAre(2, 3, 5));
    // A non-zero deletingTran marks container 7 as being deleted, so it is missing from both lists
    // below, whatever the skip argument.
    ASSERT_NO_FATAL_FAILURE(entry(kSysDb, 7, 44));
    // Container 9 is hidden, not deleted: it is listed with skip 0 and left out with skip 1.
    ASSERT_NO_FATAL_FAILURE(entry(kSysDb, 9, 0, fomOcKindHidden));
    EXPECT_THAT(containersOf(kSysDb), ElementsAre(2, 3, 5, 9));
    EXPECT_THAT(containersOf(kSysDb, 1), ElementsAre(2, 3, 5));
    EXPECT_EQ(fomCloseCatOC(kSysDb, fomDBModeUpdate), fomSuccess);
    EXPECT_THAT(numbers(), IsEmpty());
}

TEST_F(Catalog, DatabaseObjectsOfTheGlobalCatalogSkipItsOwnRoot) {
    ASSERT_EQ(fomOpenCatOC(kSysDb, fomDBModeUpdate), fomSuccess);
    // Created in descending order, so that the expected 7, 9 shows the iteration following the
    // keys and not the order of creation.
    for (uint16_t db : {9, 7}) {
        fomHandle h;
        ASSERT_EQ(fomCreateDBObj(kSysDb, db, &h), fomSuccess);
        fomCloseObj(&h, 0, om);
    }
    fomHandle loc;
    ASSERT_EQ(fomCreateLocObj(kSysDb, 8, &loc), fomSuccess);
    fomCloseObj(&loc, 0, om);
    std::vector<uint16_t> dbs, locations;
    uint16_t position = 0;
    // The last argument picks the kind of entry: 1 yields database objects, 2 locations. Database
    // 1 is not among the results although the key 0x00010000 exists, because that key is the
    // catalog's own root.
    while (fomCatNextDBEntry(kSysDb, &position, nullptr, 0, 1) == fomSuccess)
        dbs.push_back(position);
    // The first loop left the position at its last database, 9. Without the reset the second loop
    // would start behind location 8 and miss it.
    position = 0;
    while (fomCatNextDBEntry(kSysDb, &position, nullptr, 0, 2) == fomSuccess)
        locations.push_back(position);
    EXPECT_THAT(dbs, ElementsAre(7, 9));
    // The boot partition's system database has its location too.
    EXPECT_THAT(locations, ElementsAre(8, fomNoBootPartition));
    EXPECT_EQ(fomCloseCatOC(kSysDb, fomDBModeUpdate), fomSuccess);
}

TEST_F(Catalog, ACreationOnATakenKeyIsRefusedAndItsObjectDeleted) {
    ASSERT_EQ(fomOpenCatOC(kSysDb, fomDBModeUpdate), fomSuccess);
    ASSERT_NO_FATAL_FAILURE(entry(kSysDb, 5));
    // Counted after the first entry exists, so an equal count later means the refused creation
    // left no object of its own behind.
    const int before = objectsIn(kSysDb, fomCatalogContainer);
    fomHandle h;
    EXPECT_EQ(fomCreateOCObj(kSysDb, 5, &h), fomFailure);
    EXPECT_THAT(numbers(), ElementsAre(fomMsgCatEntryCreate));
    EXPECT_EQ(objectsIn(kSysDb, fomCatalogContainer), before);
    // The entry found is still the first object's.
    fomHandle found;
    ASSERT_EQ(fomProbeOCObj(&found, kSysDb, 5, fomDBModeRead), fomSuccess);
    // The value 5 was stored by entry(). The refused creation never got as far as filling in
    // members, so reading 5 shows that the key still leads to the first object.
    EXPECT_EQ(static_cast<fomOC2 *>(found.data)->ocId, 5);
    fomCloseObj(&found, 0, om);
    EXPECT_EQ(fomCloseCatOC(kSysDb, fomDBModeUpdate), fomSuccess);
}

TEST_F(Catalog, LookupsSignalTheirMessagesAndProbesStaySilent) {
    ASSERT_EQ(fomOpenCatOC(kSysDb, fomDBModeRead), fomSuccess);
    fomHandle h;
    // One call with the result and the exact message numbers it must give; an empty list means
    // that it signals nothing.
    struct Case {
        const char *what;
        std::function<fomResult()> call;
        fomResult result;
        std::vector<uint32_t> messages;
    };
    // The lambdas share h by reference. Id 0 is not handled alike: a probe of container 0 fails
    // silently, one of database 0 gives fomEnd, and one of partition 0 fails with a message. A
    // probe also signals when the catalog itself is not open, as for database 5 here.
    const std::vector<Case> cases = {
        {"container",
         [&] { return fomLookupOCObj(&h, kSysDb, 9, 0); },
         fomFailure,
         {fomMsgNoSuchContainer}},
        {"container probe", [&] { return fomProbeOCObj(&h, kSysDb, 9, 0); }, fomEnd, {}},
        {"container 0 probe", [&] { return fomProbeOCObj(&h, kSysDb, 0, 0); }, fomFailure, {}},
        {"container 0",
         [&] { return fomLookupOCObj(&h, kSysDb, 0, 0); },
         fomFailure,
         {fomMsgNoSuchContainer}},
        {"database",
         [&] { return fomLookupDBObj(kSysDb, &h, 7, 0); },
         fomFailure,
         {fomMsgNoSuchDB}},
        {"database probe", [&] { return fomProbeCatDBObj(kSysDb, &h, 7, 0); }, fomEnd, {}},
        {"database 0 probe", [&] { return fomProbeCatDBObj(kSysDb, &h, 0, 0); }, fomEnd, {}},
        {"location 0",
         [&] { return fomLookupLocObj(kSysDb, &h, 0, 0); },
         fomFailure,
         {fomMsgNoSuchDB}},
        {"location probe", [&] { return fomProbeCatLocObj(kSysDb, &h, 7, 0); }, fomEnd, {}},
        {"partition",
         [&] { return fomLookupLFDObj(kSysDb, &h, 3, 0); },
         fomFailure,
         {fomMsgNoSuchPartition}},
        {"partition probe", [&] { return fomProbeCatLFDObj(kSysDb, &h, 3, 0); }, fomEnd, {}},
        {"partition 0 probe",
         [&] { return fomProbeCatLFDObj(kSysDb, &h, 0, 0); },
         fomFailure,
         {fomMsgNoSuchPartition}},
        {"FD root",
         [&] {
             const fomResult r = fomLookupFDRoot(kSysDb, &h, 1);
             // This lookup passes mode 1 where most others pass 0, and its handle is closed on
             // success only, since a failed lookup gives nothing to close.
             if (r == fomSuccess) fomCloseObj(&h, 0, om);
             return r;
         },
         fomSuccess,
         {}},
        {"location record",
         [&] { return fomLookupOCLoc(&h, kSysDb, 5, 9, 0); },
         fomFailure,
         {fomMsgNoOCLoc}},
        {"location record probe", [&] { return fomProbeOCLoc(&h, kSysDb, 5, 9, 0); }, fomEnd, {}},
        {"database root", [&] { return fomLookupDBRoot(&h, kSysDb, 0); }, fomSuccess, {}},
        {"catalog not open",
         [&] { return fomProbeOCObj(&h, 5, 2, 0); },
         fomFailure,
         {fomMsgCatNotOpen}},
        {"missing entry removed",
         [&] { return remove_one_cat_obj(kSysDb, 0x10009); },
         fomFailure,
         {fomMsgCatEntryDelete}},
    };
    for (const Case &c : cases) {
        // Messages pile up across calls, so the list is emptied first and each case is compared
        // with its own messages alone.
        signalled().clear();
        EXPECT_EQ(c.call(), c.result) << c.what;
        EXPECT_EQ(numbers(), c.messages) << c.what;
    }
    signalled().clear();
    // The table compares numbers only; this repeats one failing lookup to check the finished text,
    // in which 1:9 is database and container.
    fomLookupOCObj(&h, kSysDb, 9, 0);
    EXPECT_EQ(signalled().at(0).text, "Object Manager: Attempt to open non-existent Container 1:9");
    EXPECT_EQ(fomCloseCatOC(kSysDb, fomDBModeRead), fomSuccess);
}

TEST_F(Catalog, DeletionTakesTheKeyFromTheObjectAndRemovalLeavesTheObject) {
    ASSERT_EQ(fomOpenCatOC(kSysDb, fomDBModeUpdate), fomSuccess);
    fomHandle loc;
    ASSERT_EQ(fomCreateLocObj(kSysDb, 8, &loc), fomSuccess);
    // Removal and deletion below are given only the handle, no id, so they take the key from this
    // member. It must match the id 8 the entry was created under.
    static_cast<fomDBLocation *>(loc.data)->dbId = 8;
    fomCloseObj(&loc, 0, om);
    const int before = objectsIn(kSysDb, fomCatalogContainer);
    fomHandle found;
    ASSERT_EQ(fomProbeCatLocObj(kSysDb, &found, 8, 0), fomSuccess);
    ASSERT_EQ(fomRemoveLocObj(kSysDb, &found), fomSuccess);
    // With a null handle the probe only answers whether the key is there.
    EXPECT_EQ(fomProbeCatLocObj(kSysDb, nullptr, 8, 0), fomEnd);
    EXPECT_EQ(objectsIn(kSysDb, fomCatalogContainer), before);
    // The object is entered again and then deleted with its entry.
    ASSERT_EQ(fomIndexLocObj(kSysDb, 8, &found), fomSuccess);
    ASSERT_EQ(fomProbeCatLocObj(kSysDb, &found, 8, 0), fomSuccess);
    ASSERT_EQ(fomDeleteLocObj(kSysDb, &found), fomSuccess);
    EXPECT_EQ(fomProbeCatLocObj(kSysDb, nullptr, 8, 0), fomEnd);
    // One less than before: unlike the removal above, deletion takes the object away along with
    // its key.
    EXPECT_EQ(objectsIn(kSysDb, fomCatalogContainer), before - 1);
    EXPECT_EQ(fomRemoveOCObj(&found), fomSuccess);
    EXPECT_THAT(numbers(), IsEmpty());
    EXPECT_EQ(fomCloseCatOC(kSysDb, fomDBModeUpdate), fomSuccess);
}

// Attaching a file under a new id: the root's and a container's entries
// move from the old id's keys to the new one's.
TEST_F(Catalog, AttachReKeysTheRootAndContainerEntries) {
    ASSERT_EQ(fomOpenCatOC(kSysDb, fomDBModeUpdate), fomSuccess);
    ASSERT_NO_FATAL_FAILURE(entry(kSysDb, 6));
    // The entries as an attached file brings them: keyed by its old id 4.
    fomHandle root, oc6;
    // Both handles are fetched while the entries still have their keys, because the probes find
    // them by key. Later steps reach the two objects through these handles alone.
    ASSERT_EQ(fomProbeOCObj(&oc6, kSysDb, 6, 0), fomSuccess);
    ASSERT_EQ(fomLookupDBRoot(&root, kSysDb, 0), fomSuccess);
    ASSERT_EQ(remove_one_cat_obj(kSysDb, 0x00010000), fomSuccess);
    ASSERT_EQ(remove_one_cat_obj(kSysDb, 0x00010006), fomSuccess);
    // Only the key changes to id 4; the entry still goes into the index of the catalog of kSysDb.
    ASSERT_EQ(index_one_cat_obj(kSysDb, 0x00040000, &root), fomSuccess);
    ASSERT_EQ(index_one_cat_obj(kSysDb, 0x00040006, &oc6), fomSuccess);
    uint32_t old[] = {4}, renumbered[] = {kSysDb};
    // One pair, old id 4 to new id 1. Container 6 thus moves from key 0x00040006 to 0x00010006,
    // and the root from 0x00040000 to 0x00010000.
    const fomDBMap map{1, old, renumbered};
    EXPECT_EQ(fomAttachReIndexDBRoot(&root, &map, 0), fomSuccess);
    EXPECT_EQ(fomAttachReIndexOC(&oc6, &map, 0), fomSuccess);
    fomHandle h;
    ASSERT_EQ(fomLookupDBRoot(&h, kSysDb, 0), fomSuccess);
    // The same slot as before shows that the new key leads to the original object and not to a
    // copy.
    EXPECT_EQ(h.oid.slot, root.oid.slot);
    ASSERT_EQ(fomProbeOCObj(&h, kSysDb, 6, 0), fomSuccess);
    EXPECT_EQ(h.oid.slot, oc6.oid.slot);
    EXPECT_EQ(open_one_cat_obj(kSysDb, 0x00040006, 0, nullptr), fomEnd);
    // A key that is not there cannot be moved.
    testing::internal::CaptureStderr();
    // The first call already took 0x00040006 out of the index, so the second finds nothing to
    // remove and fails. This text goes to stderr, hence the capture around the call.
    EXPECT_EQ(fomAttachReIndexOC(&oc6, &map, 0), fomFailure);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Can't remove indexed object - fomOC\n");
    EXPECT_EQ(fomCloseCatOC(kSysDb, fomDBModeUpdate), fomSuccess);
}

TEST_F(Catalog, TheIndexRootLivesInTheCatalogContainersWord) {
    uint32_t root = 0, word = 0;
    ASSERT_EQ(fomOpenCatOC(kSysDb, fomDBModeRead), fomSuccess);
    ASSERT_EQ(fomGetIndexRootPage(kSysDb, &root), fomSuccess);
    ASSERT_EQ(fsmGetOcInfo(kSysDb, fomCatalogContainer, &word), fsmOK);
    // Rules out that the two values agree merely because both are still 0.
    EXPECT_NE(root, 0u);
    EXPECT_EQ(root, word);
    EXPECT_EQ(fomGetIndexRootPage(5, &root), fomFailure);  // no catalog of database 5 open
}

// A catalog index leaf written by a big-endian machine (type 3), by hand
// from the page layout: keys and short ids in that byte order are found,
// and iterated, in local order.
TEST_F(Catalog, ABigEndianCatalogPageIsSearchedInLocalOrder) {
    ASSERT_EQ(fomOpenCatOC(kSysDb, fomDBModeUpdate), fomSuccess);
    // This fills in om->catIndexDesc, which the next lines read to learn the number of the root
    // page.
    ASSERT_EQ(fimFindOMcatIndex(kSysDb, fomCatalogContainer, om->catIndexDesc), 1);
    fimIndexDesc *d = om->catIndexDesc;
    const uint32_t root = d->icb->shape->root;
    // Zero-filled, so every header field not set below is 0.
    std::vector<uint8_t> img(pageSize, 0);
    auto put16 = [&](size_t at, uint16_t v) {
        img[at] = uint8_t(v >> 8);
        img[at + 1] = uint8_t(v);
    };
    // Highest byte first whatever the local machine: 0x0008FFFF becomes the bytes 00 08 FF FF.
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; i++) img[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
    };
    // Key, then the short id as the writer stores it: page, slot.
    struct Entry {
        uint32_t key;
        uint16_t page, slot;
    };
    // Keys ascend, as a search of the leaf needs. Low half 0 is a root or database object and FFFF
    // a location, so 0x00070000 is database 7 and 0x0008FFFF location 8. Read in little-endian
    // order, 0x00010005 would be 0x05000100 and the order would be lost.
    const std::vector<Entry> entries = {
        {0x00010000, 1, 1}, {0x00010002, 1, 2}, {0x00010005, 9, 3},
        {0x00070000, 2, 4}, {0x0008FFFF, 2, 5}, {0x00090000, 2, 6},
    };
    // Header plus 6 entries of 8 bytes, 48 in all. The same number gives both the start of the
    // free area and, taken from the page size, the free bytes.
    const uint16_t used = uint16_t(fimPgHeaderSize + 8 * entries.size());
    // The machine type is a single byte, so it can be read before the page's byte order is known.
    img[fimPgMachType] = 3;
    put16(fimPgContainer, fomCatalogContainer);
    put16(fimPgCount, uint16_t(entries.size()));
    put16(fimPgFreeBytes, uint16_t(pageSize - used));
    put16(fimPgPageSize, uint16_t(pageSize));
    put16(fimPgFreeArea, used);
    put32(fimPgNumber, root);
    img[fimPgFlags] = fimPgIndexFlag;
    put32(fimPgUpdCount, 7);
    for (size_t i = 0; i < entries.size(); i++) {
        put32(fimPgHeaderSize + 8 * i, entries[i].key);
        put16(fimPgHeaderSize + 8 * i + 4, entries[i].page);
        put16(fimPgHeaderSize + 8 * i + 6, entries[i].slot);
    }
    // The buffer as the storage manager leaves a page it read: its header
    // in local order, the entries in the page's.
    fsmBC *b = fimGetPage(d, root, fimPgUpdate);
    ASSERT_NE(b, nullptr);
    memcpy(b->pgp, img.data(), pageSize);
    // Converts the header only. The entries stay big-endian, so the searches below have to convert
    // keys and short ids themselves.
    ASSERT_EQ(fsmConvPageHdr(b->pgp, fsmConvRead), fsmOK);
    fimPgUnpin(b);

    fomHandle h;
    ASSERT_EQ(fomProbeOCObj(&h, kSysDb, 5, 0), fomSuccess);
    EXPECT_EQ(h.oid.page, 9);
    EXPECT_EQ(h.oid.slot, 3);
    // Key 0x00010004 falls between the entries for 2 and 5, so the search ends between two
    // existing keys and must not settle for a neighbour.
    EXPECT_EQ(fomProbeOCObj(&h, kSysDb, 4, 0), fomEnd);
    ASSERT_EQ(fomProbeCatLocObj(kSysDb, &h, 8, 0), fomSuccess);
    EXPECT_EQ(h.oid.page, 2);
    EXPECT_EQ(h.oid.slot, 5);
    std::vector<uint16_t> dbs;
    uint16_t position = 0;
    // Of the six keys only 0x00070000 and 0x00090000 count: the root, the two containers and the
    // location are passed over.
    while (fomCatNextDBEntry(kSysDb, &position, nullptr, 0, 1) == fomSuccess)
        dbs.push_back(position);
    EXPECT_THAT(dbs, ElementsAre(7, 9));
    EXPECT_THAT(numbers(), IsEmpty());
    EXPECT_EQ(fomCloseCatOC(kSysDb, fomDBModeUpdate), fomSuccess);
}

// Every catalog class's memory record against the type manager's local
// layout of the class: size and each member's offset.
TEST(CatalogClasses, MemoryRecordsMatchTheTypeManagersLocalLayout) {
    // This test runs without the fixture, so it sets up the type manager itself before looking up
    // any class.
    ftmProcessInit();
    struct Layout {
        uint32_t type;
        size_t size;
        std::vector<size_t> offsets;  // members after the base, in order
    };
    // Offsets are compared by position, so each list must keep the order of the class's members in
    // the type manager. A member added to a class needs its place here too.
    const std::vector<Layout> layouts = {
        {fomClassOCObj,
         sizeof(fomOC2),
         {offsetof(fomOC2, deletingTran), offsetof(fomOC2, partition), offsetof(fomOC2, dbId),
          offsetof(fomOC2, ocId), offsetof(fomOC2, kind)}},
        {fomClassDBRoot,
         sizeof(fomDBRoot2),
         {offsetof(fomDBRoot2, dbId), offsetof(fomDBRoot2, hiOcId), offsetof(fomDBRoot2, indexes),
          offsetof(fomDBRoot2, sdbEntries), offsetof(fomDBRoot2, indexSchemaVersion)}},
        {fomClassDBObj,
         sizeof(fomDB2),
         {offsetof(fomDB2, dbId), offsetof(fomDB2, name), offsetof(fomDB2, file)}},
        {fomClassLocObj,
         sizeof(fomDBLocation),
         {offsetof(fomDBLocation, dbId), offsetof(fomDBLocation, name),
          offsetof(fomDBLocation, flags), offsetof(fomDBLocation, isFDDB),
          offsetof(fomDBLocation, numReplicas), offsetof(fomDBLocation, numTieBreakers)}},
        {fomClassOCLoc,
         sizeof(fomOCLoc),
         {offsetof(fomOCLoc, dbId), offsetof(fomOCLoc, ocId), offsetof(fomOCLoc, physical)}},
        {fomClassLFDObj,
         sizeof(fomLFD),
         {offsetof(fomLFD, flags), offsetof(fomLFD, name), offsetof(fomLFD, bootFile),
          offsetof(fomLFD, info), offsetof(fomLFD, weight)}},
        {fomClassFDRoot,
         sizeof(fomRoot2),
         {offsetof(fomRoot2, fdNumber0), offsetof(fomRoot2, sdbEntries), offsetof(fomRoot2, name),
          offsetof(fomRoot2, lastDBID), offsetof(fomRoot2, partitions),
          offsetof(fomRoot2, fdNumber), offsetof(fomRoot2, fdName), offsetof(fomRoot2, info),
          offsetof(fomRoot2, flags), offsetof(fomRoot2, reserved)}},
        {fomClassDefaultContObj,
         sizeof(fomDefaultContObj),
         {offsetof(fomDefaultContObj, name), offsetof(fomDefaultContObj, dbId),
          offsetof(fomDefaultContObj, ocId), offsetof(fomDefaultContObj, word1),
          offsetof(fomDefaultContObj, word2)}},
    };
    for (const Layout &l : layouts) {
        const ftmEntry *e = ftmFindEntry(l.type);
        // Fatal, because the lines after it read through e.
        ASSERT_NE(e, nullptr) << l.type;
        EXPECT_EQ(e->local_size, l.size) << l.type;
        // Index 0 of aligns belongs to the base, so the members start at 1: for fomDB2, name is
        // offsets[1] and is compared with aligns[2].
        for (size_t i = 0; i < l.offsets.size(); i++)
            EXPECT_EQ(e->aligns[i + 1].offset, l.offsets[i]) << l.type << " member " << i + 1;
    }
    EXPECT_EQ(fomDefaultShapes(), 1);
}

}  // namespace
