// A session with a real database file (ContainerFile) whose containers are
// opened, closed and cached through the open-container set, committed by
// the commit stand-in; the lock stand-in is scripted per test.
#ifndef FV_TESTS_STORAGE_OCSET_FIXTURE_H
#define FV_TESTS_STORAGE_OCSET_FIXTURE_H

#include "commit_double.h"
#include "cont_fixture.h"
#include "storage/fsm_ocset.h"
#include "transactions/fsm_lock.h"

class OcSet : public ContainerFile {
protected:
    void SetUp() override {
        ContainerFile::SetUp();
        fvdouble::resetLocks();
    }
    void TearDown() override {
        freeAll();
        ContainerFile::TearDown();
        fvdouble::resetLocks();
    }
    void freeAll() {
        for (unsigned c = 0; c < fsmOcHashChains; c++)
            while (xfsmOc *p = ws->ocHash->chains[c]) fsmFreeOcHash(p);
        ws->closedHead = ws->closedTail = nullptr;
    }
    // A new versioned container, committed, so that later transactions
    // find it through the catalog; its record stays cached.
    void makeCommitted(uint32_t oc, uint32_t initial = 20) {
        ASSERT_EQ(fsmCreateOc(fd, oc, kDb, oc, initial, 20, 0, 1, 0, 3), fsmOK);
        ASSERT_EQ(fvdouble::commitStorage(), fsmOK);
        begin();
    }
    xfsmOc *rec(uint32_t oc) { return fsmFindOcHash(kDb, oc); }
    // Adds a fresh page with a marker byte to an open container: its
    // logical page number.
    uint32_t addPage(xfsmOc *pOc, uint8_t marker) {
        fsmBC *b = fsmFindPageS(0, pOc, 0);
        EXPECT_NE(b, nullptr);
        if (b == nullptr) return 0;
        b->pgp[fsmPageHeaderSize] = marker;
        uint32_t l = b->lPage;
        b->pinCount--;
        return l;
    }
    void setMarker(xfsmOc *pOc, uint32_t lPage, uint8_t marker) {
        fsmBC *b = fsmGetPage(fd, lPage, pOc->ocDisk.ocNum, fsmFetchUpdate, pOc, ws);
        ASSERT_NE(b, nullptr);
        b->pgp[fsmPageHeaderSize] = marker;
        b->pinCount--;
    }
    // Stored map versions in the root page (objects from slot 2 on).
    unsigned storedVersions(uint32_t rootPage) {
        std::vector<uint8_t> p = disk(rootPage);
        unsigned n = 0;
        for (unsigned s = 2; s <= hdr(p)->highSlot; s++)
            if ((slotOf(p, s)->flag & fsmSlotStateMask) == fsmSlotNormal) n++;
        return n;
    }
    static bool inRegions(const ocDiskRegion *list, uint32_t page) {
        for (uint32_t i = 1; i < list[0].size; i++)
            if (page >= list[i].pNum && page < list[i].pNum + list[i].size) return true;
        return false;
    }
    size_t lockCalls(char op) const {
        size_t n = 0;
        for (const auto &c : fvdouble::Locks().calls) n += c.op == op;
        return n;
    }
};

#endif
