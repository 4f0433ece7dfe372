// A session with a real database file, a transaction record and one
// container open for update in the session's table (8192-byte pages, a
// large free-page map, optionally hash pages), for the object, keyed-object
// and iteration tests. Pages go through the real fetch, page writer and
// large-object writer.
#ifndef FV_TESTS_STORAGE_OBJ_FIXTURE_H
#define FV_TESTS_STORAGE_OBJ_FIXTURE_H

#include <cstring>
#include <vector>

#include "fvtest.h"
#include "platform/fos.h"
#include "storage/fsm_cache.h"
#include "storage/fsm_cont.h"
#include "storage/fsm_fetch.h"
#include "storage/fsm_filedesc.h"
#include "storage/fsm_io.h"
#include "storage/fsm_large.h"
#include "storage/fsm_obj.h"
#include "storage/fsm_oc.h"
#include "storage/fsm_page.h"
#include "storage/fsm_shadow.h"
#include "storage/fsm_slot.h"
#include "storage_fixture.h"
#include "transactions/fsm_tran.h"

namespace objtest {

constexpr unsigned kPage = 8192;
constexpr uint16_t kDb = 5;
constexpr uint16_t kOc = 2;
constexpr uint32_t kPages = 4000;  // pages of the container, from page 1

class ObjSession : public StorageSession {
protected:
    // Hash pages of the container; set before SetUp.
    uint16_t hashPages = 0;
    uint16_t hashDivisor = 1;

    void SetUp() override {
        StorageSession::SetUp();
        ASSERT_EQ(fsmInit(0, 64, 0, kPage, 3, "fd"), fsmOK);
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

        oc = static_cast<xfsmOc *>(fosCalloc(1, sizeof(xfsmOc)));
        oc->ocDisk.logicalDbId = kDb;
        oc->ocDisk.ocNum = kOc;
        oc->ocDisk.rootPage = 1;
        oc->ocDisk.size = kPages;
        oc->ocDisk.initial = 100;
        oc->ocDisk.incr = 20;
        oc->ocDisk.hashPages = hashPages;
        oc->ocDisk.hashDivisor = hashDivisor;
        oc->ocDisk.extent[0] = {kPages, 2};
        oc->ocDisk.extent[1] = {1, kPages};
        oc->ocDisk.freeMap[0] = {kPages - 1, 2};
        oc->ocDisk.freeMap[1] = {2, kPages - 1};
        oc->physOcNum = kOc;
        oc->fileDesc = fd;
        oc->openMode = 2;
        oc->lockMode = 7;
        oc->timestamp[0] = 0xFFFFFFFFu;
        oc->pvmap = fsmAllocVmap(hashPages + 20u);
        oc->pvmap->lPages = hashPages;
        oc->pvmap->hint = 1;
        fsmContTableAdd(oc);
    }
    void TearDown() override {
        fsmContTableRemove(oc);
        for (tfsmSP **list : {&tr->shadowPages, &tr->deletedPages})
            while (*list) fsmDeleteSP(*list, list);
        if (ws->curTran == tr) ws->curTran = nullptr;
        StorageSession::TearDown();
        fosFree(oc->pvmap);
        fosFree(oc);
        fosFree(tr);
    }

    static uint32_t dbOc() { return uint32_t(kDb) | (uint32_t(kOc) << 16); }
    static uint32_t near(uint16_t page, uint16_t slot) { return page | (uint32_t(slot) << 16); }

    // A new object of `length` bytes filled with `fill`, its handle open
    // and pinned.
    fsmHandle create(int length, uint8_t fill = 0x5A, uint8_t type = 1, uint16_t nearPage = 0,
                     uint16_t nearSlot = 0) {
        std::vector<uint8_t> data(size_t(length), fill);
        if (length >= 4) {
            const uint32_t typeWord = 1000u + fill;
            memcpy(data.data(), &typeWord, 4);
        }
        fsmHandle h{};
        EXPECT_EQ(fsmCreateVar(type, data.data(), length, &h, dbOc(), near(nearPage, nearSlot), 0,
                               1, ws),
                  fsmOK);
        return h;
    }
    fsmOID oidOf(const fsmHandle &h) {
        fsmOID o{};
        EXPECT_EQ(fsmHanFillOid(&h, &o), fsmOK);
        return o;
    }
    static fsmPG *pg(const fsmBC *b) { return reinterpret_cast<fsmPG *>(b->pgp); }
    static fsmSlot *entry(const fsmBC *b, unsigned slot) { return fsmSlotOf(b->pgp, kPage, slot); }
    // The page check of every cached small page of the container.
    bool pagesCheckClean() {
        bool ok = true;
        for (uint32_t l = 1; l <= oc->pvmap->lPages; l++) {
            fsmBC *b = fsmBufferLookup(l, oc, fsmLookupSmall, ws);
            if (b != nullptr && !(pg(b)->flag & (fsmPgLarge | fsmPgIndex)))
                ok = check_sizes(b) == 1 && ok;
        }
        return ok;
    }

    fvtest::TempDir dir;
    fsmFileDesc *fd = nullptr;
    fsmFileReplDesc *image = nullptr;
    tfsmTr *tr = nullptr;
    xfsmOc *oc = nullptr;
};

}  // namespace objtest

#endif
