// A session with a real database file and a transaction record
// (DbFileSession, 4096-byte pages) and an open container whose page map and
// inline free-page map are built here, for the page fetch and page writing
// tests. Pages are written and read through the real page I/O; the page
// writer is the cache's victim writer.
#ifndef FV_TESTS_STORAGE_FETCH_FIXTURE_H
#define FV_TESTS_STORAGE_FETCH_FIXTURE_H

#include <cstring>
#include <vector>

#include "db_fixture.h"
#include "storage/pages/fsm_fetch.h"
#include "storage/pages/fsm_page.h"

constexpr unsigned kPage = 4096;
constexpr uint16_t kDb = 5;
constexpr uint16_t kOc = 2;
constexpr uint32_t kRoomBits = 0xC0000000u;

class FetchSession : public DbFileSession {
protected:
    // 4096-byte pages, 8 buffers to begin with; maxBuffers (0: the pool
    // grows) may be set before SetUp to bound the pool.
    FetchSession() {
        pageSize = kPage;
        initialBuffers = 8;
        largeVictims = false;
        dbId = kDb;
    }

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(DbFileSession::SetUp());
        // A container of 100 pages from page 1 (its root), logical pages
        // 1 to 9 in a 10-entry map; pages 2 to 10 are in use, 11 on free.
        dbtest::describeContainer(oc, fd, kDb, kOc, 100, 11);
        oc.pvmap = newMap(10, 9);
    }
    void TearDown() override {
        dropCommitted();
        fosFree(oc.pvmap);
        DbFileSession::TearDown();
    }

    static fsmVmap *newMap(unsigned mapSize, unsigned lPages) {
        fsmVmap *m = static_cast<fsmVmap *>(fosCalloc(1, fsmVmapHeaderSize + 4 * size_t(mapSize)));
        m->mapSize = uint16_t(mapSize);
        m->lPages = uint16_t(lPages);
        m->hint = 1;
        return m;
    }
    void replaceMap(fsmVmap *m) {
        fosFree(oc.pvmap);
        oc.pvmap = m;
    }

    // A stored container page, written straight to the file: logical page
    // lPage at physical page phys, with one marker byte after the header.
    void storePage(uint32_t lPage, uint32_t phys, uint8_t marker) {
        std::vector<uint8_t> page(kPage, 0);
        fsmFormatPageHdr(page.data(), kPage, fsmLocalMachType, lPage, kOc);
        page[fsmPageHeaderSize] = marker;
        ASSERT_EQ(fsmIOPutPages(fd, phys, 1, page.data()), int(kPage));
        oc.pvmap->entries[lPage] = phys | kRoomBits;
    }
    std::vector<uint8_t> readDisk(uint32_t phys) {
        std::vector<uint8_t> page(kPage, 0);
        EXPECT_EQ(fsmIOGetPages(fd, phys, 1, page.data()), int(kPage));
        return page;
    }
    static const fsmPG *hdr(const void *page) { return static_cast<const fsmPG *>(page); }
    uint32_t freePages() const { return oc.ocDisk.freeMap[0].pNum; }

    xfsmOc oc{};
};

#endif
