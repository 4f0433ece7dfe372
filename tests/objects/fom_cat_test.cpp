// Catalog entries: keys and their index, lookups, probes, creation on a
// taken key, iteration, removal, and the classes' memory layouts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sysdb_fixture.h"
#include "index/fim.h"
#include "schema/ftm.h"
#include "storage/fsm_iter.h"
#include "storage/fsm_obj.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class Catalog : public SystemDatabase {
protected:
    // Objects in container oc of db (a scan in find mode).
    int objectsIn(uint16_t db, uint16_t oc) {
        fsmOID cursor{db, oc, 0, 0};
        fsmBC *buf = nullptr;
        int n = 0, open = 0, start = 1;
        for (;;) {
            fsmHandle h{};
            const fsmResult r = fsmNextObj(fsmScanFind, &h, nullptr, nullptr, nullptr, 0, &buf,
                                           &open, &cursor, fsmScanForward, start, ws);
            start = 0;
            if (r != fsmOK && r != fsmNotFound) return n;
            n++;
        }
    }
    // A bare container entry under key (db << 16) | oc, closed again.
    void entry(uint16_t db, uint16_t oc, uint32_t deleting = 0, uint8_t kind = 0) {
        fomHandle h;
        ASSERT_EQ(fomCreateOCObj(db, oc, &h), fomSuccess);
        auto *e = static_cast<fomOC2 *>(h.data);
        e->dbId = db;
        e->ocId = oc;
        e->deletingTran = deleting;
        e->kind = kind;
        fomCloseObj(&h, 0, om);
    }
    std::vector<uint16_t> containersOf(uint16_t db, uint8_t skip = 0) {
        std::vector<uint16_t> seen;
        uint16_t position[2] = {db, 0};
        fomHandle h;
        fomResult r;
        while ((r = fomCatNextOCEntry(position, &h, 0, skip)) == fomSuccess) seen.push_back(position[1]);
        EXPECT_EQ(r, fomEnd);
        return seen;
    }
};

TEST_F(Catalog, ContainersIterateInOrderWithoutTheRootOrDeletedOnes) {
    ASSERT_EQ(fomOpenCatOC(kSysDb, fomDBModeUpdate), fomSuccess);
    ASSERT_NO_FATAL_FAILURE(entry(kSysDb, 5));
    EXPECT_THAT(containersOf(kSysDb), ElementsAre(2, 5));
    ASSERT_NO_FATAL_FAILURE(entry(kSysDb, 7, 44));
    ASSERT_NO_FATAL_FAILURE(entry(kSysDb, 9, 0, fomOcKindHidden));
    EXPECT_THAT(containersOf(kSysDb), ElementsAre(2, 5, 9));
    EXPECT_THAT(containersOf(kSysDb, 1), ElementsAre(2, 5));
    EXPECT_EQ(fomCloseCatOC(kSysDb, fomDBModeUpdate), fomSuccess);
    EXPECT_THAT(numbers(), IsEmpty());
}

TEST_F(Catalog, DatabaseObjectsOfTheGlobalCatalogSkipItsOwnRoot) {
    ASSERT_EQ(fomOpenCatOC(kSysDb, fomDBModeUpdate), fomSuccess);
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
    while (fomCatNextDBEntry(kSysDb, &position, nullptr, 0, 1) == fomSuccess) dbs.push_back(position);
    position = 0;
    while (fomCatNextDBEntry(kSysDb, &position, nullptr, 0, 2) == fomSuccess)
        locations.push_back(position);
    EXPECT_THAT(dbs, ElementsAre(7, 9));
    EXPECT_THAT(locations, ElementsAre(8));
    EXPECT_EQ(fomCloseCatOC(kSysDb, fomDBModeUpdate), fomSuccess);
}

TEST_F(Catalog, ACreationOnATakenKeyIsRefusedAndItsObjectDeleted) {
    ASSERT_EQ(fomOpenCatOC(kSysDb, fomDBModeUpdate), fomSuccess);
    ASSERT_NO_FATAL_FAILURE(entry(kSysDb, 5));
    const int before = objectsIn(kSysDb, fomCatalogContainer);
    fomHandle h;
    EXPECT_EQ(fomCreateOCObj(kSysDb, 5, &h), fomFailure);
    EXPECT_THAT(numbers(), ElementsAre(fomMsgCatEntryCreate));
    EXPECT_EQ(objectsIn(kSysDb, fomCatalogContainer), before);
    // The entry found is still the first object's.
    fomHandle found;
    ASSERT_EQ(fomProbeOCObj(&found, kSysDb, 5, fomDBModeRead), fomSuccess);
    EXPECT_EQ(static_cast<fomOC2 *>(found.data)->ocId, 5);
    fomCloseObj(&found, 0, om);
    EXPECT_EQ(fomCloseCatOC(kSysDb, fomDBModeUpdate), fomSuccess);
}

}  // namespace
