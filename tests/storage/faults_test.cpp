// Container and chain cases that cross module boundaries: a hash chain
// running through the first page of a large object, the root page of a
// container whose physical number differs from its logical one, creations
// of more pages than a page map can describe, and the first map version
// of a versioned basic container. Each runs through real commits and
// reads the result back from the file.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ocset_fixture.h"
#include "storage/containers/fsm_copy_oc.h"
#include "storage/objects/fsm_key.h"
#include "storage/objects/fsm_obj.h"

namespace {

// The messages signalled so far, for failure reports.
std::string messages() {
    std::string all;
    for (const Signalled &s : signalled()) all += std::to_string(s.number) + " " + s.text + "\n";
    return all;
}

// ---- A hash chain through the first page of a large object ------------------------

class ChainThroughLargePage : public OcSet {
protected:
    static constexpr uint32_t kOc = 5;

    void SetUp() override {
        OcSet::SetUp();
        // One hash page: every key lands on logical page 1.
        ASSERT_EQ(fsmCreateOc(fd, kOc, kDb, kOc, 20, 20, 1, 1, 0, 3), fsmOK);
        ASSERT_EQ(commit(), fsmOK);
        begin();
        ASSERT_EQ(fsmOpenOc(kOc, fd, fsmOcUpdate), fsmOK);
    }
    static uint32_t dbOc() { return kDb | (kOc << 16); }
    // The bytes of a keyed object: its key at offset 8, `fill` elsewhere.
    static std::vector<uint8_t> bytes(const std::string &key, int length, uint8_t fill) {
        std::vector<uint8_t> d(size_t(length), fill);
        memcpy(&d[8], key.data(), key.size());
        return d;
    }
    // Creates and closes a keyed object; the logical page it went to.
    uint32_t put(const std::string &key, int length, uint8_t fill) {
        std::vector<uint8_t> d = bytes(key, length, fill);
        fsmHandle h{};
        EXPECT_EQ(fsmCreateHash(fsmKeyedKind, d.data(), length, &h, dbOc(), 0, nullptr,
                                int(key.size()), 8, fsmKeyChars),
                  fsmOK);
        if (h.pBc == nullptr) return 0;
        const uint32_t page = h.pBc->lPage;
        EXPECT_EQ(fsmCloseVar(&h, 1, ws), fsmOK);
        return page;
    }
    fsmResult find(const std::string &key, fsmHandle *h, int mode = fsmObjRead) {
        return fsmOpenHash(kOc, kDb, key.data(), int(key.size()), h, mode, 8, fsmKeyChars,
                           fsmKeyedKind, nullptr, 0);
    }
    // The object's bytes, or nothing when it is not found.
    std::vector<uint8_t> read(const std::string &key) {
        fsmHandle h{};
        if (find(key, &h) != fsmOK) return {};
        const uint8_t *p = static_cast<const uint8_t *>(h.pObject);
        std::vector<uint8_t> out(p, p + fsmHanObjSize(&h));
        EXPECT_EQ(fsmCloseVar(&h, 1, ws), fsmOK);
        return out;
    }
    // The chain links of a logical page as the container holds them now.
    std::pair<uint32_t, uint32_t> links(uint32_t page) {
        fsmBC *b = fsmGetAnyPage(fd, page, fsmFetchRead, rec(kOc), fsmKindFirstPageOnly, kOc, ws);
        EXPECT_NE(b, nullptr);
        if (b == nullptr) return {0, 0};
        const fsmPG *pg = reinterpret_cast<const fsmPG *>(b->pgp);
        std::pair<uint32_t, uint32_t> l{pg->prev, pg->nextPage};
        b->pinCount--;
        return l;
    }
    // Commits, drops everything the session holds of the file and opens the
    // container again from the disk.
    void commitAndReadBack() {
        ASSERT_EQ(commit(), fsmOK) << messages();
        reopen();
        begin();
        ASSERT_EQ(fsmOpenOc(kOc, fd, fsmOcRead), fsmOK);
        ws->checkOc = 1;
        EXPECT_TRUE(fsmCheckOc(rec(kOc)));
        ws->checkOc = 0;
    }
};

// A large object's first page in the middle of a chain: its neighbour
// leaves the chain while the whole object is held in memory, and the
// object itself is changed in the same transaction. Its back link must
// follow the chain, and it must be written once.
TEST_F(ChainThroughLargePage, NeighbourLeavingTheChainUpdatesTheLargeBuffersLinks) {
    const uint32_t small = put("a", 100, 0x11);
    const uint32_t first = put("big1", 20000, 0x22);
    const uint32_t second = put("big2", 20000, 0x33);
    ASSERT_EQ(small, 1u);
    ASSERT_EQ(links(1).second, second);  // 1 -> big2 -> big1
    ASSERT_EQ(links(second).second, first);
    ASSERT_EQ(commit(), fsmOK);
    begin();
    ASSERT_EQ(fsmOpenOc(kOc, fd, fsmOcUpdate), fsmOK);

    // big1 is brought in whole and stays cached.
    ASSERT_EQ(read("big1").size(), 20000u);
    fsmHandle h{};
    ASSERT_EQ(find("big2", &h, fsmObjUpdate), fsmOK);
    ASSERT_EQ(fsmDeleteVar(&h, 1), fsmOK);
    EXPECT_EQ(links(first), std::make_pair(1u, 0u));
    // big1 changes in the same transaction.
    ASSERT_EQ(find("big1", &h, fsmObjUpdate), fsmOK);
    static_cast<uint8_t *>(h.pObject)[19999] = 0x44;
    ASSERT_EQ(fsmCloseVar(&h, 1, ws), fsmOK);

    commitAndReadBack();
    EXPECT_EQ(links(1), std::make_pair(0u, first));
    EXPECT_EQ(links(first), std::make_pair(1u, 0u));
    std::vector<uint8_t> want = bytes("big1", 20000, 0x22);
    want[19999] = 0x44;
    EXPECT_EQ(read("big1"), want);
    EXPECT_EQ(read("a"), bytes("a", 100, 0x11));
    EXPECT_TRUE(read("big2").empty());
    EXPECT_TRUE(signalled().empty()) << messages();
}

// The other direction: a large object that became the hash page itself,
// held in memory, gets a new page linked behind it.
TEST_F(ChainThroughLargePage, PageLinkedBehindALargeHashPageKeepsItsLinks) {
    ASSERT_EQ(put("big0", 20000, 0x55), 1u);
    ASSERT_EQ(commit(), fsmOK);
    begin();
    ASSERT_EQ(fsmOpenOc(kOc, fd, fsmOcUpdate), fsmOK);
    fsmHandle h{};
    ASSERT_EQ(find("big0", &h, fsmObjUpdate), fsmOK);
    static_cast<uint8_t *>(h.pObject)[100] = 0x66;
    ASSERT_EQ(fsmCloseVar(&h, 1, ws), fsmOK);
    const uint32_t behind = put("big1", 20000, 0x77);
    ASSERT_NE(behind, 0u);
    EXPECT_EQ(links(1), std::make_pair(0u, behind));

    commitAndReadBack();
    EXPECT_EQ(links(1), std::make_pair(0u, behind));
    EXPECT_EQ(links(behind), std::make_pair(1u, 0u));
    std::vector<uint8_t> want = bytes("big0", 20000, 0x55);
    want[100] = 0x66;
    EXPECT_EQ(read("big0"), want);
    EXPECT_EQ(read("big1"), bytes("big1", 20000, 0x77));
    EXPECT_TRUE(signalled().empty()) << messages();
}

// ---- The root page of a container numbered differently in its file ---------------

class RenumberedContainer : public OcSet {
protected:
    void SetUp() override {
        // Small pages: a map of a few hundred entries no longer fits a page.
        pageSize = 1024;
        OcSet::SetUp();
    }
};

// The commit that first stores the map as a large object links a new page
// behind the root page, in the same write-back that rewrites the root
// record: both must reach the one root page.
TEST_F(RenumberedContainer, MapOutgrowingThePageStaysReachableFromTheRootPage) {
    constexpr uint32_t kLogical = 7, kPhysical = 40;  // different cache keys
    ASSERT_EQ(fsmCreateOc(fd, kPhysical, kDb, kLogical, 20, 20, 0, 1, 0, 3), fsmOK);
    ASSERT_EQ(commit(), fsmOK);
    begin();
    ASSERT_EQ(fsmOpenOcPhysical(fd, kPhysical, kDb, kLogical, fsmOcUpdate), fsmOK);
    xfsmOc *p = rec(kLogical);
    ASSERT_NE(p, nullptr);
    std::vector<uint32_t> pages;
    for (int i = 0; i < 250; i++) pages.push_back(addPage(p, uint8_t(i + 1)));
    ASSERT_TRUE(fsmVmapIsLarge(p->pvmap->mapSize, pageSize));
    ASSERT_EQ(commit(), fsmOK);

    reopen();
    begin();
    ASSERT_EQ(fsmOpenOcPhysical(fd, kPhysical, kDb, kLogical, fsmOcRead), fsmOK);
    p = rec(kLogical);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->pvmap->lPages, 250u);
    for (int i = 0; i < 250; i++) {
        fsmBC *b = fsmGetPage(fd, pages[size_t(i)], kLogical, fsmFetchRead, p, ws);
        ASSERT_NE(b, nullptr) << i;
        EXPECT_EQ(b->pgp[fsmPageHeaderSize], uint8_t(i + 1)) << i;
        b->pinCount--;
    }
    EXPECT_TRUE(signalled().empty());
}

// ---- A map stored as a large object, commit after commit --------------------------

class LargeMapContainer : public OcSet {};

// Each commit removes the old map version, which empties its page (kept
// for the close to write), and stores the new one as a large object, on
// the first empty page of the chain: that same page.
TEST_F(LargeMapContainer, EveryCommitLeavesTheCurrentMapOnTheChain) {
    constexpr uint32_t kOc = 9;
    ASSERT_EQ(fsmCreateOc(fd, kOc, kDb, kOc, 3000, 20, 0, 1, 0, 3), fsmOK);
    ASSERT_TRUE(fsmVmapIsLarge(rec(kOc)->pvmap->mapSize, pageSize));
    ASSERT_EQ(commit(), fsmOK) << messages();
    std::vector<uint32_t> pages;
    for (uint8_t round = 1; round <= 2; round++) {
        begin();
        ASSERT_EQ(fsmOpenOc(kOc, fd, fsmOcUpdate), fsmOK);
        pages.push_back(addPage(rec(kOc), round));
        ASSERT_EQ(commit(), fsmOK) << messages();
    }
    reopen();
    begin();
    ASSERT_EQ(fsmOpenOc(kOc, fd, fsmOcRead), fsmOK);
    xfsmOc *p = rec(kOc);
    EXPECT_EQ(p->ocDisk.vNum, 4u);
    EXPECT_EQ(p->pvmap->vNum, 4u);
    EXPECT_EQ(p->pvmap->mapSize, 3000u);
    for (uint8_t round = 1; round <= 2; round++) {
        fsmBC *b = fsmGetPage(fd, pages[round - 1u], kOc, fsmFetchRead, p, ws);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->pgp[fsmPageHeaderSize], round);
        b->pinCount--;
    }
    EXPECT_TRUE(signalled().empty()) << messages();
}

// ---- Creations of more pages than a map has entries -------------------------------

class ContainerOfManyPages : public OcSet {};

// A copy is created with as many pages as its source uses, and the runs of
// large objects are pages of their container without being logical pages:
// such a creation can ask for more pages than a map can describe. The
// container gets every page; its first map and its `initial` stop at what
// they can hold instead of wrapping round.
TEST_F(ContainerOfManyPages, FirstMapAndInitialStopAtTheMapLimit) {
    const uint32_t sizes[] = {0xFFFF, 0x10000, 70000};
    for (unsigned i = 0; i < 3; i++) {
        const uint32_t oc = 20 + i, initial = sizes[i];
        const uint32_t held = std::min<uint32_t>(initial, 0xFFFF);
        ASSERT_EQ(fsmCreateOc(fd, oc, kDb, oc, initial, 20, 2, 1, 0, 3), fsmOK) << initial;
        xfsmOc *p = rec(oc);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->pvmap->mapSize, held) << initial;
        EXPECT_EQ(p->pvmap->lPages, 2u);
        EXPECT_EQ(p->ocDisk.initial, held) << initial;
        EXPECT_EQ(p->ocDisk.size, initial);
        EXPECT_EQ(p->ocDisk.extent[1].size, initial);
    }
    ASSERT_EQ(commit(), fsmOK) << messages();
    reopen();
    begin();
    for (unsigned i = 0; i < 3; i++) {
        const uint32_t oc = 20 + i, held = std::min<uint32_t>(sizes[i], 0xFFFF);
        ASSERT_EQ(fsmOpenOc(oc, fd, fsmOcRead), fsmOK) << sizes[i];
        EXPECT_EQ(rec(oc)->pvmap->mapSize, held) << sizes[i];
        EXPECT_EQ(rec(oc)->ocDisk.initial, held) << sizes[i];
    }
    EXPECT_TRUE(signalled().empty());
}

// ---- The first map version of a versioned basic container -------------------------

class BasicContainerFirstMap : public OcSet {
protected:
    // The partition's system database (database 1 of partition 1), whose
    // FD timestamp a close reads when the federation MROW probe is
    // refused. It is made as an ordinary database (FD timestamp 0): a
    // system database of partition 1 would take its first timestamp from
    // itself.
    void makeSystemDatabase() {
        controller->lfdId = 2;
        fsmFileDesc *sys = fsmCreateFileAndReplica(1, "", dir.file("sys.fv").c_str(), controller, 1,
                                                   0);
        controller->lfdId = 1;
        ASSERT_NE(sys, nullptr);
    }
};

// A versioned basic container stores its first map as version 0. The first
// commit must treat it as the old version like any other: removed when no
// reader may use it, else counted for tidying.
TEST_F(BasicContainerFirstMap, FirstCommitRemovesOrCountsVersionZero) {
    struct Case {
        int readers;      // federation MROW probe answer
        unsigned stored;  // map versions in the root page after the commit
        uint32_t oldVersions;
    } cases[] = {{4000, 1, 0}, {4020, 2, 1}};
    ASSERT_NO_FATAL_FAILURE(makeSystemDatabase());
    for (unsigned c = 0; c < 2; c++) {
        const uint32_t oc = 10 + c;
        locks.probeFdMrow = cases[c].readers == fsmRetry ? flmRcCannotGrant : flmRcOK;
        ASSERT_EQ(fsmCreateBOc(oc, fd, 8, 20, 1, 2, 1, 1, 3), fsmOK);
        const uint32_t root = rec(oc)->ocDisk.rootPage;
        EXPECT_EQ(rec(oc)->pvmap->vNum, 0u);
        EXPECT_EQ(storedVersions(root), 1u);
        ASSERT_EQ(commit(), fsmOK);
        begin();
        EXPECT_EQ(storedVersions(root), cases[c].stored) << c;
        xfsmOc *back = fsmContReadRecord(fd, oc, root, fsmOcRead, flmS);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->ocDisk.vNum, 1u);
        EXPECT_EQ(back->pvmap->vNum, 1u);
        EXPECT_EQ(back->ocDisk.oldVersions, cases[c].oldVersions) << c;
        fsmContFreeRecord(back);
    }
    EXPECT_TRUE(signalled().empty());
}

}  // namespace
