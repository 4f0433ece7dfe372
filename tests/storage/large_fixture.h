// A session with a real database file of 8192-byte pages and a transaction
// record (DbFileSession) and an open container (pages 1 to 2000 of the
// file, page 1 its root, everything else on its free-page map), for the
// large-object and resize tests. Pages go through the real fetch, page I/O
// and page writers; the cache writes victims through them.
#ifndef FV_TESTS_STORAGE_LARGE_FIXTURE_H
#define FV_TESTS_STORAGE_LARGE_FIXTURE_H

#include <cstring>
#include <vector>

#include "db_fixture.h"
#include "storage/pages/fsm_fetch.h"
#include "storage/pages/fsm_map.h"
#include "storage/pages/fsm_page.h"
#include "storage/pages/fsm_slot.h"

namespace lgtest {

constexpr unsigned kPage = 8192;
constexpr uint16_t kDb = 6;
constexpr uint16_t kOc = 3;
constexpr uint32_t kOcPages = 2000;

class LargeSession : public DbFileSession {
protected:
    LargeSession() { dbId = kDb; }

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(DbFileSession::SetUp());
        dbtest::describeContainer(oc, fd, kDb, kOc, kOcPages, 2);
        oc.pvmap = fsmAllocVmap(64);
        ASSERT_NE(oc.pvmap, nullptr);
        oc.pvmap->hint = 1;
    }
    void TearDown() override {
        dropCommitted();
        fsmRemoveBuf();
        fosFree(oc.pvmap);
        DbFileSession::TearDown();
    }

    uint32_t freePages() const { return oc.ocDisk.freeMap[0].pNum; }
    static fsmPG *hdr(fsmBC *b) { return reinterpret_cast<fsmPG *>(b->pgp); }

    // A large object of `length` bytes made as the object code makes one:
    // a first page, runs for the length, and the large buffer (pinned).
    fsmHandle makeLarge(uint32_t length, const void *data, uint8_t type = 0x05) {
        fsmHandle h{};
        fsmBC *first = fsmGetFPg(&oc, 0, 0, &oc);
        EXPECT_NE(first, nullptr);
        if (first == nullptr) return h;
        fsmRegion *runs = nullptr;
        EXPECT_EQ(fsmAllocPg(&oc, length, &runs, 0), fsmOK);
        EXPECT_EQ(fsmCreateLg(first, type, data, length, &h, runs, 1, kDb, kOc, ws), 0);
        fosFree(runs);
        first->pinCount = 0;
        fsmInvalidateBuffer(first);
        return h;
    }

    // A pinned small page of the container, made new.
    fsmBC *newSmallPage() {
        fsmBC *b = fsmFindPageS(0, &oc, 1);
        EXPECT_NE(b, nullptr);
        return b;
    }

    // A slot object of `length` bytes with every byte `fill`, open and
    // pinned as the object code leaves a created object.
    fsmHandle makeSlot(fsmBC *page, int length, uint8_t fill, uint8_t type = 0x05) {
        std::vector<uint8_t> bytes(size_t(length), fill);
        fsmHandle h{};
        const int s = fsmCreateSlot(page, type, bytes.data(), length, &h, 0, 0, ws);
        EXPECT_NE(s, 0);
        if (s != 0) {
            fsmSetOpen(&h, 1);
            ws->stats.objectsOpen++;
        }
        return h;
    }

    xfsmOc oc{};
};

}  // namespace lgtest

#endif
