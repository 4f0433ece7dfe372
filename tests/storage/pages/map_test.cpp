// Free-page and extent maps: merging and first fit on region lists, file
// allocation and its limits, container growth, freeing with the tail cut,
// inline maps moving out to map pages, map chains read and written, and the
// pages an aborted transaction gives back.
#include <cstring>
#include <vector>

#include "map_doubles.h"
#include "storage_fixture.h"
#include "storage/containers/fsm_filedesc.h"
#include "storage/pages/fsm_map.h"
#include "storage/containers/fsm_oc.h"
#include "storage/pages/fsm_slot.h"

using fvdouble::MapFile;
using fvdouble::mapFileRecord;
using ::testing::ElementsAre;

namespace {

constexpr unsigned kPage = 8192;
// A map page has a 32-byte header and 8-byte entries, so it holds (8192 - 32) / 8 = 1020 of them,
// entry 0 included on the first page of a chain.
constexpr unsigned kPerPage = (kPage - 32) / 8;  // entries of one map page
constexpr uint16_t kDb = 5;

using Runs = std::vector<std::pair<uint32_t, uint32_t>>;

// A region list with room for `room` entries holding the runs.
std::vector<fsmRegion> listOf(const Runs &runs, size_t room = 24) {
    // The spare entries let a test add runs in place. The room must be larger than the number of
    // runs, because nothing here checks it.
    std::vector<fsmRegion> l(room, fsmRegion{0, 0});
    // Entry 0 counts itself, so an empty list is {0, 1}. Its size is therefore also the index of
    // the next unused entry, which the loop uses: {10,5}, {20,5} ends with entry 0 at {10, 3}.
    l[0] = {0, 1};
    for (auto &r : runs) {
        l[l[0].size] = {r.first, r.second};
        l[0].size++;
        l[0].pNum += r.second;
    }
    return l;
}

// Gives the runs without entry 0, so the total in entry 0 has to be checked separately.
Runs runsOf(const fsmRegion *l) {
    Runs r;
    for (uint32_t i = 1; i < l[0].size; i++) r.push_back({l[i].pNum, l[i].size});
    return r;
}

uint32_t totalOf(const Runs &runs) {
    uint32_t t = 0;
    for (auto &r : runs) t += r.second;
    return t;
}

// Copies just the used entries. What lies behind them in the record stays as it was and is
// ignored, since entry 0's size bounds the list.
void setInline(ocDiskRegion *entries, const Runs &runs) {
    auto l = listOf(runs);
    memcpy(entries, l.data(), l[0].size * sizeof(fsmRegion));
}

const fsmRegion *regions(const ocDiskRegion *entries) {
    return reinterpret_cast<const fsmRegion *>(entries);
}

// The lookup with at() throws for a page that was never put on the fake disk, so a missing write
// fails the test instead of showing an empty page.
const fsmPG *diskHeader(uint32_t page) {
    return reinterpret_cast<const fsmPG *>(MapFile().disk.at(page).data());
}
// The region list begins right behind the 32-byte page header.
const fsmRegion *diskBody(uint32_t page) {
    return reinterpret_cast<const fsmRegion *>(MapFile().disk.at(page).data() + 32);
}

// Each test gets a fake file of 1000 pages and a container with empty inline maps. The first page
// added to the file is therefore page 1000, a number that many of the checks use.
class Maps : public StorageSession {
protected:
    void SetUp() override {
        StorageSession::SetUp();
        ASSERT_EQ(fsmInit(0, 10, 0, kPage, 3, "fd"), fsmOK);
        fvdouble::resetMapFile(kPage, kDb, 1000);
        fd = fsmAddFileDesc(kDb);
        ASSERT_NE(fd, nullptr);
        oc.fileDesc = fd;
        oc.physOcNum = 2;
        oc.ocDisk.logicalDbId = kDb;
        oc.ocDisk.ocNum = 2;
        // The zeroed container is not yet valid: an empty list needs entry 0 at {0, 1}, not {0,
        // 0}.
        setInline(oc.ocDisk.extent, {});
        setInline(oc.ocDisk.freeMap, {});
    }
    // The loaded file map and the container's external maps are heap memory that outlives the
    // calls that made them, so they go before the session is taken down.
    void TearDown() override {
        fsmReleaseFileFpMap();
        fosFree(oc.extExtent);
        fosFree(oc.extFreeMap);
        StorageSession::TearDown();
    }
    fileDisk *record() { return mapFileRecord(); }

    fsmFileDesc *fd = nullptr;
    xfsmOc oc{};
};

// ---- Region lists -----------------------------------------------------------------

struct CombineCase {
    // A result of 0 means that the run was merged in place. A result of 1 means that it touches no
    // other run and must be inserted at the reported position.
    const char *name;
    Runs before;
    uint32_t page, n;
    int result;
    uint32_t position;  // when result is 1
    Runs after;         // when result is 0
};

// Merging can shrink the list: pages 15 to 19 close the gap between 10 to 14 and 20 to 24, so two
// runs become {10,15}.
TEST(RegionList, CombineMergesInsertsOrRefuses) {
    const CombineCase cases[] = {
        {"adjacent on both sides merges three into one",
         {{10, 5}, {20, 5}},
         15,
         5,
         0,
         0,
         {{10, 15}}},
        {"joins the run before", {{10, 5}, {30, 5}}, 15, 3, 0, 0, {{10, 8}, {30, 5}}},
        {"joins the run after", {{10, 5}, {30, 5}}, 27, 3, 0, 0, {{10, 5}, {27, 8}}},
        {"joins the last run", {{10, 5}}, 15, 2, 0, 0, {{10, 7}}},
        {"new run before the first", {{10, 5}}, 2, 3, 1, 1, {}},
        {"new run between two", {{10, 5}, {30, 5}}, 20, 2, 1, 2, {}},
        {"new run at the end", {{10, 5}}, 40, 2, 1, 2, {}},
        {"empty list", {}, 7, 1, 1, 1, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto l = listOf(c.before);
        // No case expects 99, so a position that was never set is noticed.
        uint32_t position = 99;
        EXPECT_EQ(fsmCombineRegion(l.data(), c.page, c.n, &position), c.result);
        // Here fsmCombineRegion only reports where the run belongs and leaves the list alone;
        // fsmAddRegion then makes room and raises the total.
        if (c.result == 1) {
            EXPECT_EQ(position, c.position);
            EXPECT_EQ(runsOf(l.data()), c.before);
            fsmAddRegion(l.data(), position, c.page, c.n);
            EXPECT_EQ(l[position].pNum, c.page);
            EXPECT_EQ(l[0].pNum, totalOf(c.before) + c.n);
        } else {
            EXPECT_EQ(runsOf(l.data()), c.after);
            EXPECT_EQ(l[0].pNum, totalOf(c.after));
        }
    }
}

class RegionSession : public Maps {};

TEST_F(RegionSession, OverlapReports4528AndChangesNothing) {
    const Runs before = {{10, 5}, {20, 5}};
    // One run lies inside another, one laps over the front of the first, one shares page 14 while
    // also touching the second run at 20, one laps over the end, and one covers both.
    const uint32_t overlapping[][2] = {{12, 1}, {8, 3}, {14, 6}, {24, 10}, {5, 30}};
    for (auto &o : overlapping) {
        auto l = listOf(before);
        auto copy = l;
        uint32_t position = 0;
        EXPECT_EQ(fsmCombineRegion(l.data(), o[0], o[1], &position), -1);
        // The whole buffer is compared, spare entries included, so a merge that was begun and then
        // given up would show as well.
        EXPECT_EQ(memcmp(l.data(), copy.data(), l.size() * sizeof(fsmRegion)), 0);
    }
    // One message for each of the five attempts.
    EXPECT_EQ(numbers(), std::vector<uint32_t>(5, fsmMsgAlreadyFree));
}

TEST(RegionList, FirstFitAndInMap) {
    auto l = listOf({{10, 2}, {20, 5}, {40, 9}});
    // The run {10,2} is too short, so {20,5} is the first that fits. Pages are taken from its
    // front, which leaves {24,1}.
    EXPECT_EQ(fsmAllocFromRegion(l.data(), 4), 20u);
    EXPECT_EQ(runsOf(l.data()), (Runs{{10, 2}, {24, 1}, {40, 9}}));
    EXPECT_EQ(fsmAllocFromRegion(l.data(), 1), 10u);
    EXPECT_EQ(fsmAllocFromRegion(l.data(), 1), 11u);  // the emptied run goes
    EXPECT_EQ(runsOf(l.data()), (Runs{{24, 1}, {40, 9}}));
    EXPECT_EQ(l[0].pNum, 10u);
    // Ten pages are free in total, but the longest run has nine; a request must fit within one
    // run, and 0 means that none did.
    EXPECT_EQ(fsmAllocFromRegion(l.data(), 10), 0u);

    // The answer is 1 when the whole range lies in one run, 0 when no page of it is in the map and
    // -1 when only a part is. With {24,1} and {40,9} left, pages 45 to 54 leave the map after 48,
    // and of 23 and 24 only the latter is in it.
    EXPECT_EQ(inMap(l.data(), 41, 3), 1);
    EXPECT_EQ(inMap(l.data(), 30, 5), 0);
    EXPECT_EQ(inMap(l.data(), 45, 10), -1);
    EXPECT_EQ(inMap(l.data(), 23, 2), -1);
}

// ---- File allocation and freeing ------------------------------------------------------

TEST_F(Maps, FileAllocationTakesFirstFitThenExtendsTheFile) {
    setInline(reinterpret_cast<ocDiskRegion *>(record()->fpMap), {{100, 3}, {200, 10}});
    EXPECT_EQ(fsmAllocF(fd, 2, 5, 0, 1), 200u);
    EXPECT_EQ(runsOf(record()->fpMap), (Runs{{100, 3}, {205, 5}}));
    EXPECT_EQ(fsmAllocF(fd, 2, 8, 0, 1), 1000u);  // nothing fits: a new end
    EXPECT_EQ(record()->numPages, 1008u);
    EXPECT_EQ(MapFile().extends, 1);
    // The fourth argument skips the search: {100,3} would fit exactly, yet the pages come from a
    // new end of the file.
    EXPECT_EQ(fsmAllocF(fd, 2, 3, 1, 1), 1008u);  // no search
    // Allocation pins the page with the file record and must release it again on success as well
    // as on failure.
    EXPECT_EQ(MapFile().filePg.pinCount, 0);
    EXPECT_EQ(fsmLogSessionGet()->xactDepth, 0);  // every bracket closed
    EXPECT_TRUE(numbers().empty());
}

TEST_F(Maps, FileOverflowReports4529AndLeavesTheRecord) {
    // Three pages below the limit, a request for five must fail and a request for three must still
    // succeed.
    record()->numPages = 0x3FFFFFFF - 3;
    // A copy of the entire record shows that neither the page count nor the map was touched.
    const fileDisk before = *record();
    EXPECT_EQ(fsmAllocF(fd, 2, 5, 0, 1), 0u);
    EXPECT_THAT(numbers(), ElementsAre(fsmMsgFileOverflow));
    EXPECT_EQ(memcmp(record(), &before, sizeof before), 0);
    EXPECT_EQ(fsmLogSessionGet()->xactDepth, 0);  // the bracket was given up
    EXPECT_EQ(MapFile().filePg.pinCount, 0);
    EXPECT_EQ(fsmAllocF(fd, 2, 3, 0, 1), 0x3FFFFFFFu - 3);  // exactly to the limit
}

// The new page count must not survive when the file could not be made longer, or the record would
// name pages that do not exist.
TEST_F(Maps, FailedExtendRestoresTheRecord) {
    MapFile().failExtend = true;
    EXPECT_EQ(fsmAllocF(fd, 2, 5, 0, 1), 0u);
    EXPECT_THAT(numbers(), ElementsAre(fsmMsgCannotExtend));
    EXPECT_EQ(record()->numPages, 1000u);
}

TEST_F(Maps, FreeingAnOverlappingRunChangesNothing) {
    ASSERT_EQ(fsmFreeFileFp(fd, record(), 10, 5), fsmOK);
    const fileDisk before = *record();
    // Pages 12 to 16 share 12 to 14 with the free run 10 to 14. Pages 15 and 16 must not be freed
    // on their own either.
    EXPECT_EQ(fsmFreeFileFp(fd, record(), 12, 5), fsmFailure);
    EXPECT_THAT(numbers(), ElementsAre(fsmMsgAlreadyFree));
    EXPECT_EQ(memcmp(record(), &before, sizeof before), 0);
    // Pages 990 to 1000 go one past the last page, which is 999.
    EXPECT_EQ(fsmFreeFileFp(fd, record(), 990, 11), fsmFailure);  // past the end
    EXPECT_THAT(numbers(), ElementsAre(fsmMsgAlreadyFree, fsmMsgFreePastEnd));
}

TEST_F(Maps, FreeTailOfMoreThan100PagesTruncatesTheFile) {
    struct {
        // A free tail from 900 has exactly 100 pages and stays in the map; one from 899 has 101
        // and is cut off.
        uint32_t first;
        bool cut;
    } cases[] = {{900, false}, {899, true}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.first);
        fvdouble::resetMapFile(kPage, kDb, 1000);
        ASSERT_EQ(fsmFreeFileFp(fd, record(), 500, 2), fsmOK);
        // The tail is freed in two parts, the end first. That part is too short to cut, so the
        // decision must be made on the merged run and not on the pages just freed.
        ASSERT_EQ(fsmFreeFileFp(fd, record(), c.first + 50, 1000 - c.first - 50), fsmOK);
        ASSERT_EQ(fsmFreeFileFp(fd, record(), c.first, 50), fsmOK);
        if (c.cut) {
            EXPECT_EQ(record()->numPages, c.first);
            EXPECT_THAT(MapFile().truncations, ElementsAre(c.first));
            // The cut tail leaves the free map too, while the run at 500 stays.
            EXPECT_EQ(runsOf(record()->fpMap), (Runs{{500, 2}}));
        } else {
            EXPECT_EQ(record()->numPages, 1000u);
            EXPECT_TRUE(MapFile().truncations.empty());
            EXPECT_EQ(runsOf(record()->fpMap), (Runs{{500, 2}, {c.first, 1000 - c.first}}));
        }
    }
}

// The pages are already free and the record already shortened when the truncation fails, so the
// call still succeeds and the failure is only reported.
TEST_F(Maps, FailedTruncationOnlyReports4883) {
    MapFile().failTruncate = true;
    EXPECT_EQ(fsmFreeFileFp(fd, record(), 800, 200), fsmOK);
    EXPECT_THAT(numbers(), ElementsAre(fsmMsgCannotTruncate));
    EXPECT_EQ(record()->numPages, 800u);
}

TEST_F(Maps, TwentiethFileEntryMovesTheMapToThePageOfItsLastRun) {
    // Eighteen runs that do not touch, together with entry 0, make 19 entries, which still fit in
    // the record.
    for (uint32_t i = 1; i <= 18; i++) ASSERT_EQ(fsmFreeFileFp(fd, record(), 10 * i, 1), fsmOK);
    EXPECT_EQ(record()->fpMapPage, 0u);
    ASSERT_EQ(fsmFreeFileFp(fd, record(), 300, 4), fsmOK);  // the 20th entry
    // The map moves into the first page of the run just freed, so no page has to be allocated for
    // it. That page is then in use, and {300,4} becomes {301,3}.
    ASSERT_EQ(record()->fpMapPage, 300u);
    const fsmPG *pg = diskHeader(300);
    EXPECT_EQ(pg->pNum, 300u);
    EXPECT_EQ(pg->nextPage, 0u);
    EXPECT_EQ(pg->arch, 23);
    const fsmRegion *onDisk = diskBody(300);
    EXPECT_EQ(onDisk[0].size, 20u);
    // Eighteen single pages and the three left of the last run.
    EXPECT_EQ(onDisk[0].pNum, 18u + 3u);
    EXPECT_EQ(onDisk[19].pNum, 301u);
    EXPECT_EQ(onDisk[19].size, 3u);
    fsmRegion *loaded = fsmLoadedFileFpMap(fd);
    ASSERT_NE(loaded, nullptr);
    // The copy in memory must match the page on disk, since later calls work on the copy.
    EXPECT_EQ(memcmp(loaded, onDisk, 20 * sizeof(fsmRegion)), 0);

    // Further frees go to the external list; the chain is written back.
    ASSERT_EQ(fsmFreeFileFp(fd, record(), 400, 1), fsmOK);
    ASSERT_EQ(fsmStoreFileFpMap(fd, record()), fsmOK);
    // Dropping the loaded copy first shows that the entries read below come from the chain on
    // disk.
    fsmReleaseFileFpMap();
    fsmRegion *back = nullptr;
    uint32_t bytes = 0;
    ASSERT_EQ(fsmReadFpMap2(fd, 300, &back, &bytes), fsmOK);
    EXPECT_EQ(bytes, kPage - 32);
    EXPECT_EQ(back[0].size, 21u);
    EXPECT_EQ(back[20].pNum, 400u);
    fosFree(back);

    // Allocation searches the external chain and rewrites it.
    EXPECT_EQ(fsmAllocF(fd, 2, 2, 0, 1), 301u);
    // The single-page runs are too short for two pages, so {301,3} gave up 301 and 302 and {303,1}
    // is left.
    ASSERT_EQ(fsmReadFpMap(fd, 300, &back), fsmOK);
    EXPECT_EQ(back[19].pNum, 303u);
    EXPECT_EQ(back[19].size, 1u);
    fosFree(back);
}

TEST_F(Maps, MapChainsGrowByAppendedPagesAndReadBack) {
    // Room for two whole map pages, with zeros behind the last used entry.
    std::vector<fsmRegion> list(kPerPage * 2, fsmRegion{0, 0});
    // With 1020 entries to a page, 1030 entries need a second page and put ten on it.
    const uint32_t entries = kPerPage + 10;
    list[0] = {entries - 1, entries};
    for (uint32_t i = 1; i < entries; i++) list[i] = {2000 + 2 * i, 1};
    std::vector<uint8_t> first(kPage, 0);
    fsmPG *pg = reinterpret_cast<fsmPG *>(first.data());
    pg->arch = 23;
    pg->pNum = 700;
    // The first page has no successor yet, so the update has to add one itself.
    MapFile().disk[700] = first;

    ASSERT_EQ(fsmUpdateFpMap(fd, 700, 2, list.data(), 1, 1, nullptr), fsmOK);
    EXPECT_EQ(diskHeader(700)->nextPage, 1000u);  // appended at the end of the file
    EXPECT_EQ(record()->numPages, 1001u);
    EXPECT_EQ(diskHeader(1000)->nextPage, 0u);
    fsmRegion *back = nullptr;
    uint32_t bytes = 0;
    ASSERT_EQ(fsmReadFpMap2(fd, 700, &back, &bytes), fsmOK);
    // The size covers both page bodies in full, 16320 bytes, and not just the entries in use.
    EXPECT_EQ(bytes, 2 * (kPage - 32));
    EXPECT_EQ(memcmp(back, list.data(), entries * sizeof(fsmRegion)), 0);
    fosFree(back);

    // A chain that ends before its count says is refused.
    MapFile().disk[700][20] = 0;
    // These header bytes hold nextPage. With them cleared the chain ends after 1020 entries, while
    // entry 0 still promises 1030.
    MapFile().disk[700][21] = MapFile().disk[700][22] = MapFile().disk[700][23] = 0;
    EXPECT_EQ(fsmReadFpMap(fd, 700, &back), fsmFailure);
    EXPECT_THAT(numbers(), ElementsAre(fsmMsgMapChain));
    EXPECT_EQ(fsmUpdateFpMap(fd, 0, 2, list.data(), 1, 1, nullptr), fsmOK);  // inline: nothing
}

TEST_F(Maps, HostileMapPagesAreRefusedBeforeUse) {
    // A count of 0 is impossible because entry 0 counts itself, and the large count would ask for
    // more memory than any real map needs. Both must be refused before the count is used to size
    // or walk a list.
    struct {
        const char *name;
        uint32_t count;
    } cases[] = {{"no entries", 0}, {"more than any file holds", 0xFFFFFFFFu}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        signalled().clear();
        std::vector<uint8_t> page(kPage, 0);
        reinterpret_cast<fsmPG *>(page.data())->arch = 23;
        reinterpret_cast<fsmRegion *>(page.data() + 32)[0] = {5, c.count};
        MapFile().disk[600] = page;
        fsmRegion *list = nullptr;
        EXPECT_EQ(fsmReadFpMap(fd, 600, &list), fsmFailure);
        // No list is handed out on failure, so the caller has nothing to free.
        EXPECT_EQ(list, nullptr);
        EXPECT_THAT(numbers(), ElementsAre(fsmMsgMapChain));
    }
}

TEST_F(Maps, FileOfAnotherDatabaseIsNotAllocatedFrom) {
    record()->dbId = kDb + 1;
    // Copied after dbId was changed, so the comparison finds just what the allocation itself might
    // alter.
    const fileDisk before = *record();
    EXPECT_EQ(fsmAllocF(fd, 2, 1, 0, 1), 0u);
    EXPECT_THAT(numbers(), ElementsAre(fsmMsgAssert));
    EXPECT_EQ(memcmp(record(), &before, sizeof before), 0);
    EXPECT_EQ(MapFile().filePg.pinCount, 0);
}

// ---- Containers ----------------------------------------------------------------------------

TEST_F(Maps, ContainerGrowsByIncrementPercentOfItsSize) {
    // The file ends right behind the container's last page, 200, so the pages it gains join its
    // extent as a single run.
    record()->numPages = 201;
    oc.ocDisk.incr = 10;
    oc.ocDisk.size = 200;
    setInline(oc.ocDisk.extent, {{1, 200}});
    // Ten percent of 200 pages is 20, more than the 5 asked for, so pages 201 to 220 are added.
    // The first five are handed out and the other 15 go to the free map.
    EXPECT_EQ(fsmAlloc(&oc, 5, nullptr), 201u);
    EXPECT_EQ(record()->numPages, 221u);  // 20 taken from the file
    EXPECT_EQ(runsOf(regions(oc.ocDisk.extent)), (Runs{{1, 220}}));
    EXPECT_EQ(runsOf(regions(oc.ocDisk.freeMap)), (Runs{{206, 15}}));  // 15 kept free
    EXPECT_EQ(regions(oc.ocDisk.freeMap)[0].pNum, 15u);
    EXPECT_EQ(oc.ocDisk.size, 220u);
    EXPECT_EQ(ws->stats.ocExtensions, 1u);
    EXPECT_EQ(ws->stats.ocPagesAdded, 20u);
    EXPECT_EQ(fsmAlloc(&oc, 5, nullptr), 206u);  // now from the free map
    EXPECT_EQ(record()->numPages, 221u);
}

TEST_F(Maps, AllocWithCountHandsOutTheLastShortRunWhole) {
    setInline(oc.ocDisk.extent, {{1, 100}});
    setInline(oc.ocDisk.freeMap, {{10, 2}, {20, 3}});
    uint32_t got = 0;
    // No run has four pages. Because the caller passes a count, it accepts fewer, and gets the
    // last run whole instead of making the container grow.
    EXPECT_EQ(fsmAlloc(&oc, 4, &got), 20u);
    EXPECT_EQ(got, 3u);
    EXPECT_EQ(runsOf(regions(oc.ocDisk.freeMap)), (Runs{{10, 2}}));
    EXPECT_EQ(regions(oc.ocDisk.freeMap)[0].pNum, 2u);
    EXPECT_EQ(fsmAlloc(&oc, 2, &got), 10u);
    EXPECT_EQ(got, 2u);
}

TEST_F(Maps, AllocationStopsAfterTheBeingTidiedError) {
    setInline(oc.ocDisk.extent, {{1, 100}});
    setInline(oc.ocDisk.freeMap, {{10, 20}});
    oc.beingTidied = 1;
    EXPECT_EQ(fsmAlloc(&oc, 1, nullptr), 0u);
    EXPECT_THAT(numbers(), ElementsAre(fsmMsgInternal));
    EXPECT_EQ(fsmInternalErrorLatched(), 1);
    oc.beingTidied = 0;
    // The internal error stays latched, so allocation is still refused after the flag that caused
    // it has been cleared.
    EXPECT_EQ(fsmAlloc(&oc, 1, nullptr), 0u);
    EXPECT_EQ(runsOf(regions(oc.ocDisk.freeMap)), (Runs{{10, 20}}));
}

TEST_F(Maps, TwentiethFreeMapEntryMovesTheContainerMapOut) {
    setInline(oc.ocDisk.extent, {{1, 500}});
    for (uint32_t i = 1; i <= 18; i++) ASSERT_EQ(fsmFreeOcFp(&oc, 10 * i, 1), fsmOK);
    EXPECT_EQ(oc.ocDisk.freeMapPage, 0u);
    // The inline map is full at 19 entries, as in the file record, but here the new map page comes
    // from the file and not from the freed run.
    ASSERT_EQ(fsmFreeOcFp(&oc, 400, 2), fsmOK);
    EXPECT_EQ(oc.ocDisk.freeMapPage, 1000u);  // a new page of the file
    ASSERT_NE(oc.extFreeMap, nullptr);
    EXPECT_EQ(oc.extFreeMapLength, kPage - 32);
    const fsmRegion *ext = static_cast<const fsmRegion *>(oc.extFreeMap);
    EXPECT_EQ(ext[0].size, 20u);
    // The run still begins at 400, since no page of it was used for the map.
    EXPECT_EQ(ext[19].pNum, 400u);
    EXPECT_EQ(diskHeader(1000)->pNum, 1000u);
    EXPECT_EQ(inMap(regions(oc.ocDisk.extent), 1000, 1), 0);  // not part of the container
    ASSERT_EQ(fsmFreeOcFp(&oc, 450, 1), fsmOK);
    EXPECT_EQ(static_cast<const fsmRegion *>(oc.extFreeMap)[0].size, 21u);
}

// Unlike the free map's page, the page that holds the extent belongs to the container, so moving
// the extent out also adds a run for that page.
TEST_F(Maps, TwentiethExtentEntryMovesTheExtentToAPageItOwns) {
    for (uint32_t i = 1; i <= 18; i++) ASSERT_EQ(fsmFreeOcExt(&oc, 10 * i, 1), fsmOK);
    ASSERT_EQ(fsmFreeOcExt(&oc, 400, 2), fsmOK);
    ASSERT_NE(oc.extExtent, nullptr);
    EXPECT_EQ(oc.ocDisk.extentPage, 1000u);
    const fsmRegion *ext = static_cast<const fsmRegion *>(oc.extExtent);
    EXPECT_EQ(inMap(ext, 1000, 1), 1);
    // Entry 0, the 19 runs added and the run for page 1000.
    EXPECT_EQ(ext[0].size, 21u);
    EXPECT_EQ(diskHeader(1000)->pNum, 1000u);
}

TEST_F(Maps, FreeingOutsideTheExtentIsRefused) {
    setInline(oc.ocDisk.extent, {{1, 10}});
    // Pages 8 to 12 begin inside the extent but leave it after 10; a partial match is refused as a
    // whole.
    EXPECT_EQ(fsmFreeOcFp(&oc, 8, 5), fsmFailure);
    EXPECT_THAT(numbers(), ElementsAre(fsmMsgAssert));
}

TEST_F(Maps, LargeObjectRunsAreGatheredAndMerged) {
    // The last free run is taken whole, then the container grows from the
    // end of the file right behind it: one run of 5 pages.
    record()->numPages = 22;
    // The container ends at page 21 and the file at 22 pages, so growth starts at page 22, next to
    // the free pages 20 and 21.
    setInline(oc.ocDisk.extent, {{1, 21}});
    setInline(oc.ocDisk.freeMap, {{20, 2}});
    fsmRegion *runs = nullptr;
    // (pageSize + bytes - pageSize / 2 - 1) / pageSize = 5 pages.
    ASSERT_EQ(fsmAllocPg(&oc, 4 * kPage + kPage / 2 + 1, &runs, 0), fsmOK);
    EXPECT_EQ(runs[0].pNum, 5u);
    // Pages 20 and 21 from the free map and 22 to 24 from the growth touch, so they are returned
    // as one run.
    EXPECT_EQ(runsOf(runs), (Runs{{20, 5}}));
    fosFree(runs);
}

TEST_F(Maps, AbortGivesTheFileWhatTheContainerGained) {
    // Stored root record at page 50: the extent before the transaction.
    std::vector<uint8_t> root(kPage, 0);
    // Build a page with one record by hand, so that the stored extent can be read through the
    // normal page layout.
    fsmPG *pg = reinterpret_cast<fsmPG *>(root.data());
    pg->arch = 23;
    pg->highSlot = 1;
    pg->hole = uint16_t(kPage);
    pg->freeArea = uint16_t(32 + fsmBodySize(ocDiskSize));
    pg->freeBytes = uint16_t(kPage - pg->freeArea - 6);
    const uint16_t offset = 32, length = ocDiskSize;
    // The slot table grows from the end of the page; this entry gives the record's offset, right
    // behind the header, and its length.
    memcpy(&root[kPage - 4], &offset, 2);
    memcpy(&root[kPage - 2], &length, 2);
    ocDisk stored{};
    setInline(stored.extent, {{10, 2}, {100, 10}});
    setInline(stored.freeMap, {});
    memcpy(&root[32], &stored, sizeof stored);
    MapFile().disk[50] = root;
    oc.ocDisk.rootPage = 50;
    // Against the stored {10,2}, {100,10}, the run {95,20} has gained 95 to 99 and 110 to 114
    // around the old pages, and 200 to 204 are new. Just these go back to the file.
    setInline(oc.ocDisk.extent, {{10, 2}, {95, 20}, {200, 5}});

    ASSERT_EQ(fsmFreeNPage(&oc), fsmOK);
    EXPECT_EQ(runsOf(record()->fpMap), (Runs{{95, 5}, {110, 5}, {200, 5}}));
    EXPECT_GE(MapFile().filePgWrites, 1);
    EXPECT_EQ(MapFile().filePg.pinCount, 0);

    // Page 11 is in the stored extent but not in this one. A container cannot lose pages within a
    // transaction, so the difference is refused.
    setInline(oc.ocDisk.extent, {{10, 1}, {95, 20}});
    EXPECT_EQ(fsmFreeNPage(&oc), fsmFailure);
    EXPECT_THAT(numbers(), ElementsAre(fsmMsgOldExtent));
}

}  // namespace
