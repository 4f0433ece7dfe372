// A session with a real database file of 8192-byte pages, an open
// transaction record and an open container (pages 1 to 2000 of the file,
// page 1 its root, everything else on its free-page map), for the
// large-object and resize tests. Pages go through the real fetch, page I/O
// and page writers; the cache writes victims through them.
#ifndef FV_TESTS_STORAGE_LARGE_FIXTURE_H
#define FV_TESTS_STORAGE_LARGE_FIXTURE_H

#include <cstring>
#include <vector>

#include "fvtest.h"
#include "platform/fos.h"
#include "storage/fsm_cache.h"
#include "storage/fsm_fail.h"
#include "storage/fsm_fetch.h"
#include "storage/fsm_filedesc.h"
#include "storage/fsm_io.h"
#include "storage/fsm_large.h"
#include "storage/fsm_map.h"
#include "storage/fsm_oc.h"
#include "storage/fsm_page.h"
#include "storage/fsm_shadow.h"
#include "storage/fsm_slot.h"
#include "storage_fixture.h"
#include "transactions/fsm_tran.h"

namespace lgtest {

constexpr unsigned kPage = 8192;
constexpr uint16_t kDb = 6;
constexpr uint16_t kOc = 3;
constexpr uint32_t kOcPages = 2000;

class LargeSession : public StorageSession {
protected:
    void SetUp() override {
        StorageSession::SetUp();
        ASSERT_EQ(fsmInit(0, 16, 0, kPage, 3, "fd"), fsmOK);
        static const fsmCacheWriters writers = {fsmWritePage, fsmWriteLgVictim, nullptr};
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

        oc.ocDisk.logicalDbId = kDb;
        oc.ocDisk.ocNum = kOc;
        oc.ocDisk.rootPage = 1;
        oc.ocDisk.size = kOcPages;
        oc.ocDisk.initial = 100;
        oc.ocDisk.incr = 20;
        oc.ocDisk.extent[0] = {kOcPages, 2};
        oc.ocDisk.extent[1] = {1, kOcPages};
        oc.ocDisk.freeMap[0] = {kOcPages - 1, 2};
        oc.ocDisk.freeMap[1] = {2, kOcPages - 1};
        oc.physOcNum = kOc;
        oc.fileDesc = fd;
        oc.openMode = 2;
        oc.pvmap = fsmAllocVmap(64);
        ASSERT_NE(oc.pvmap, nullptr);
        oc.pvmap->hint = 1;
    }
    void TearDown() override {
        dropCommitted();
        for (tfsmSP **list : {&tr->shadowPages, &tr->deletedPages})
            while (*list) fsmDeleteSP(*list, list);
        fsmRemoveBuf();
        fosFree(oc.pvmap);
        if (ws->curTran == tr) ws->curTran = nullptr;
        fosFree(tr);
        StorageSession::TearDown();
    }

    // What a commit leaves behind as far as these tests go: every page
    // written so far belongs to the committed state (the records go).
    void dropCommitted() {
        for (tfsmSP **list : {&tr->shadowPages, &tr->deletedPages})
            while (*list) fsmDeleteSP(*list, list);
    }

    uint32_t freePages() const { return oc.ocDisk.freeMap[0].pNum; }
    static size_t records(const tfsmSP *list) {
        size_t n = 0;
        for (; list; list = list->next) n++;
        return n;
    }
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

    fvtest::TempDir dir;
    fsmFileDesc *fd = nullptr;
    fsmFileReplDesc *image = nullptr;
    tfsmTr *tr = nullptr;
    xfsmOc oc{};
};

}  // namespace lgtest

// Page writes call the debugging aids' write hook and the replica view
// check, neither of which is part of the kernel yet: a hook that is not
// enabled counts nothing, and a database of one image has no view to
// check. Included by one source file per test program.
extern "C" void fsmWriteHook(const char *) {}
extern "C" int fsmCheckView(fsmFileDesc *) { return fsmOK; }
// Failure processing: the failure of the only image is final.
extern "C" int fsmProcessFileFailure(fsmFileDesc *, fsmFileReplDesc *, fsmFailureKind,
                                     const char *) {
    return 0;
}

#endif
