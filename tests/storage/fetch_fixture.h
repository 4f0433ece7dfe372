// A session with a real database file (one image in a temporary directory),
// an open transaction record and an open container whose page map and
// inline free-page map are built here, for the page fetch and page writing
// tests. Pages are written and read through the real page I/O; the page
// writer is the cache's victim writer.
#ifndef FV_TESTS_STORAGE_FETCH_FIXTURE_H
#define FV_TESTS_STORAGE_FETCH_FIXTURE_H

#include <cstring>
#include <vector>

#include "fvtest.h"
#include "platform/fos.h"
#include "storage/fsm_cache.h"
#include "storage/fsm_fetch.h"
#include "storage/fsm_filedesc.h"
#include "storage/fsm_io.h"
#include "storage/fsm_oc.h"
#include "storage/fsm_page.h"
#include "storage/fsm_shadow.h"
#include "storage_fixture.h"
#include "transactions/fsm_tran.h"

constexpr unsigned kPage = 4096;
constexpr uint16_t kDb = 5;
constexpr uint16_t kOc = 2;
constexpr uint32_t kRoomBits = 0xC0000000u;

class FetchSession : public StorageSession {
protected:
    // maxBuffers 0: the pool grows; set before SetUp to bound it.
    unsigned maxBuffers = 0;

    void SetUp() override {
        StorageSession::SetUp();
        ASSERT_EQ(fsmInit(0, 8, maxBuffers, kPage, 3, "fd"), fsmOK);
        static const fsmCacheWriters writers = {fsmWritePage, nullptr, nullptr};
        fsmSetCacheWriters(&writers);
        fd = fsmAddFileDesc(kDb);
        ASSERT_NE(fd, nullptr);
        image = fsmAddFileReplDescWithLFD(fd, "", dir.file("db.fv").c_str(), 2, 1);
        ASSERT_NE(image, nullptr);
        ASSERT_EQ(fsmCreateFileSimple(image), fsmOK);
        fd->closest = image;
        fd->numPages = 1;
        tr = static_cast<tfsmTr *>(fosCalloc(1, sizeof(tfsmTr)));
        ws->curTran = tr;

        // A container of 100 pages from page 1 (its root), logical pages
        // 1 to 9 in a 10-entry map; pages 2 to 10 are in use, 11 on free.
        oc.ocDisk.logicalDbId = kDb;
        oc.ocDisk.ocNum = kOc;
        oc.ocDisk.rootPage = 1;
        oc.ocDisk.size = 100;
        oc.ocDisk.initial = 100;
        oc.ocDisk.incr = 20;
        oc.ocDisk.extent[0] = {100, 2};
        oc.ocDisk.extent[1] = {1, 100};
        oc.ocDisk.freeMap[0] = {90, 2};
        oc.ocDisk.freeMap[1] = {11, 90};
        oc.physOcNum = kOc;
        oc.fileDesc = fd;
        oc.openMode = 2;
        oc.pvmap = newMap(10, 9);
    }
    void TearDown() override {
        for (tfsmSP **list : {&tr->shadowPages, &tr->deletedPages})
            while (*list) fsmDeleteSP(*list, list);
        fosFree(oc.pvmap);
        if (ws->curTran == tr) ws->curTran = nullptr;
        fosFree(tr);
        StorageSession::TearDown();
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
    size_t records(tfsmSP *list) const {
        size_t n = 0;
        for (; list; list = list->next) n++;
        return n;
    }

    fvtest::TempDir dir;
    fsmFileDesc *fd = nullptr;
    fsmFileReplDesc *image = nullptr;
    tfsmTr *tr = nullptr;
    xfsmOc oc{};
};

// Page writes call the write hook of the debugging aids and the view check
// of failure processing, neither of which is part of the kernel yet. The
// stand-ins answer as those do for this file: the hook counts nothing while
// it is not enabled, and a database of one image has no view to check.
// Included by one source file per test program.
extern "C" void fsmWriteHook(const char *) {}
extern "C" int fsmCheckView(fsmFileDesc *) { return fsmOK; }

#endif
