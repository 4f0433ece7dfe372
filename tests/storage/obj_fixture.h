// A session with a real database file and a transaction record
// (DbFileSession) and one container open for update in the session's table
// (8192-byte pages, a large free-page map, optionally hash pages), for the
// object, keyed-object and iteration tests. Pages go through the real
// fetch, page writer and large-object writer.
#ifndef FV_TESTS_STORAGE_OBJ_FIXTURE_H
#define FV_TESTS_STORAGE_OBJ_FIXTURE_H

#include <cstring>
#include <vector>

#include "db_fixture.h"
#include "storage/pages/fsm_fetch.h"
#include "storage/format/fsm_keyidx.h"
#include "storage/objects/fsm_obj.h"
#include "storage/pages/fsm_page.h"
#include "storage/pages/fsm_slot.h"

namespace objtest {

constexpr unsigned kPage = 8192;
constexpr uint16_t kDb = 5;
constexpr uint16_t kOc = 2;
constexpr uint32_t kPages = 4000;  // pages of the container, from page 1

class ObjSession : public DbFileSession {
protected:
    // Hash pages of the container; set before SetUp.
    uint16_t hashPages = 0;
    uint16_t hashDivisor = 1;

    ObjSession() {
        initialBuffers = 64;
        dbId = kDb;
    }

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(DbFileSession::SetUp());
        oc = dbtest::newTableContainer(fd, kDb, kOc, kPages, hashPages + 20u, hashPages,
                                       hashDivisor);
    }
    void TearDown() override {
        if (oc != nullptr) fsmContTableRemove(oc);
        DbFileSession::TearDown();
        if (oc != nullptr) {
            fosFree(oc->pvmap);
            fsmKeyIndexDrop(oc);
        }
        fosFree(oc);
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
                ok = check_sizes(b) && ok;
        }
        return ok;
    }

    xfsmOc *oc = nullptr;
};

}  // namespace objtest

#endif
