// The catalogs: lookups, duplicates, iteration across deletions, hand-made
// pages of the storage catalog in two machine types, and the storage
// manager's catalog across a reopen.
#include "index_fixture.h"

namespace {

using ::testing::ElementsAre;

class Catalogs : public IndexFile {};

TEST_F(Catalogs, AbsentKeysGiveTheirPlaceAndDuplicatesAreRefused) {
    fimIndexDesc *d = catalogTree(fimSMCatalog);
    for (uint16_t k : {4, 8, 12}) ASSERT_EQ(insertCat16(d, k, 100u + k), fimSuccess);
    uint16_t key = 9;
    fimSetKeyData(d, 0, fimOpEQ, &key);
    fimSetKeyData(d, 1, fimOpEQ, nullptr);
    EXPECT_EQ(fimSrchBTree(d, 0), fimPositionSet);
    EXPECT_EQ(d->path[0].position, 2u);
    EXPECT_EQ(fimEntryField(d, 1), nullptr);
    fimUnpinDesc(d);
    key = 8;
    fimSetKeyData(d, 0, fimOpEQ, &key);
    EXPECT_EQ(fimSrchBTree(d, 0), fimSuccess);
    EXPECT_EQ(fimGetUint32(fimEntryField(d, 1)), 108u);
    fimUnpinDesc(d);
    EXPECT_EQ(insertCat16(d, 8, 999), fimEnd);
    fimSetKeyData(d, 0, fimOpEQ, &key);
    fimSetKeyData(d, 1, fimOpEQ, nullptr);
    EXPECT_EQ(fimSrchBTree(d, 0), fimSuccess);
    EXPECT_EQ(fimGetUint32(fimEntryField(d, 1)), 108u);
    fimUnpinDesc(d);
    EXPECT_THAT(pinnedReport(), ::testing::HasSubstr("0 index pages pinned"));
}

TEST_F(Catalogs, IterationContinuesWithTheNextGreaterKeyAfterTheCurrentOneWentAway) {
    fimIndexDesc *d = catalogTree(fimOMCatalog);
    for (uint32_t k = 1; k <= 3000; k++) ASSERT_EQ(insertU32(d, k * 2, k), fimSuccess);
    std::vector<uint32_t> seen;
    ASSERT_EQ(fimStartICatItr(d), fimSuccess);
    uint32_t last = fimGetUint32(fimEntryField(d, 0));
    seen.push_back(last);
    int r;
    for (;;) {
        // Every tenth key is deleted while it is the iteration's current key.
        if (last % 20 == 0) {
            fimSetKeyData(d, 0, fimOpEQ, &last);
            fimSetKeyData(d, 1, fimOpEQ, nullptr);
            ASSERT_NE(fimDelIObj(d), 0);
        }
        fimSetKeyData(d, 0, fimOpEQ, &last);
        r = fimNextICatItr(d);
        if (r != fimSuccess) break;
        last = fimGetUint32(fimEntryField(d, 0));
        seen.push_back(last);
    }
    EXPECT_EQ(r, fimPositionSet);
    ASSERT_EQ(seen.size(), 3000u);
    for (uint32_t i = 0; i < seen.size(); i++) ASSERT_EQ(seen[i], 2 * (i + 1));
    EXPECT_THAT(pinnedReport(), ::testing::HasSubstr("0 index pages pinned"));
}

// Hand-made pages of the storage catalog: a root of level 1 over two
// leaves, in the byte order of machine type `arch`.
class HandPages : public IndexFile, public ::testing::WithParamInterface<int> {
protected:
    void put16(uint8_t *p, int at, uint16_t v) {
        if (big) v = uint16_t((v >> 8) | (v << 8));
        memcpy(p + at, &v, 2);
    }
    void put32(uint8_t *p, int at, uint32_t v) {
        if (big) v = __builtin_bswap32(v);
        memcpy(p + at, &v, 4);
    }
    // The page as stored: header and entries in the page's byte order.
    void header(uint8_t *p, uint32_t number, int count, int used, int lvl, uint32_t next,
                uint32_t prev) {
        memset(p, 0, pageSize);
        p[0] = uint8_t(GetParam());
        put16(p, 4, kOc);
        put16(p, 6, uint16_t(count));
        put16(p, 10, uint16_t(pageSize - used));
        put16(p, 12, uint16_t(pageSize));
        put16(p, 14, uint16_t(used));
        put32(p, 16, number);
        put32(p, 20, next);
        put32(p, 24, prev);
        p[28] = 0x20;
        put32(p, 32, 7);
        p[36] = uint8_t(lvl);
    }
    // Puts the stored image into the page's buffer as the storage manager
    // leaves a page it read: its 32-byte header converted to local order.
    void load(fimIndexDesc *d, uint32_t number, const std::vector<uint8_t> &image) {
        fsmBC *b = fimGetPage(d, number, fimPgUpdate);
        ASSERT_NE(b, nullptr);
        memcpy(b->pgp, image.data(), pageSize);
        ASSERT_EQ(fsmConvPageHdr(b->pgp, fsmConvRead), fsmOK);
        fimPgUnpin(b);
    }
    bool big = false;
};

TEST_P(HandPages, AreSearchedIteratedAndSplitInTheirOwnType) {
    big = GetParam() == 3;
    fimIndexDesc *d = catalogTree(fimSMCatalog);
    const uint32_t root = d->icb->shape->root;
    fsmBC *a = fimGetNewPg(d), *b = fimGetNewPg(d);
    const uint32_t pa = fimPgGet32(a->pgp, fimPgNumber), pb = fimPgGet32(b->pgp, fimPgNumber);
    fimPgUnpin(a);
    fimPgUnpin(b);
    std::vector<uint8_t> img(pageSize);
    // Root: leftmost child pa, entry 1 {key 50, child pb}.
    header(img.data(), root, 2, 44 + 6, 1, pa, 0);
    put32(img.data(), 40, pa);
    put16(img.data(), 44, 50);
    put32(img.data(), 46, pb);
    load(d, root, img);
    // Leaf A: 10, 20, 30 with roots 110, 120, 130; leaf B: 50, 60.
    header(img.data(), pa, 3, 40 + 18, 0, pb, root);
    for (int i = 0; i < 3; i++) {
        put16(img.data(), 40 + 6 * i, uint16_t(10 * (i + 1)));
        put32(img.data(), 42 + 6 * i, 110u + 10 * i);
    }
    load(d, pa, img);
    header(img.data(), pb, 2, 40 + 12, 0, 0, pa);
    for (int i = 0; i < 2; i++) {
        put16(img.data(), 40 + 6 * i, uint16_t(50 + 10 * i));
        put32(img.data(), 42 + 6 * i, 150u + 10 * i);
    }
    load(d, pb, img);

    struct Case {
        uint16_t key;
        int result;
        uint32_t root;
    } cases[] = {
        {10, fimSuccess, 110}, {30, fimSuccess, 130},   {50, fimSuccess, 150},
        {60, fimSuccess, 160}, {40, fimPositionSet, 0}, {5, fimPositionSet, 0},
    };
    for (const Case &c : cases) {
        fimSetKeyData(d, 0, fimOpEQ, &c.key);
        fimSetKeyData(d, 1, fimOpEQ, nullptr);
        EXPECT_EQ(fimSrchBTree(d, 0), c.result) << c.key;
        if (c.result == fimSuccess) {
            EXPECT_EQ(fimGetUint32(fimEntryField(d, 1)), c.root) << c.key;
        }
        fimUnpinDesc(d);
    }
    std::vector<uint16_t> keys;
    int r = fimStartICatItr(d);
    while (r == fimSuccess) {
        uint16_t k = fimGetUint16(fimEntryField(d, 0));
        keys.push_back(k);
        fimSetKeyData(d, 0, fimOpEQ, &k);
        r = fimNextICatItr(d);
    }
    EXPECT_THAT(keys, ElementsAre(10, 20, 30, 50, 60));

    // Filling leaf B splits it; the new page has B's type and its entries
    // are in that type's byte order.
    for (uint16_t k = 61; k < 61 + 1500; k++) ASSERT_EQ(insertCat16(d, k, k), fimSuccess) << k;
    const std::vector<uint32_t> pages = chain(d);
    ASSERT_GE(pages.size(), 4u);
    for (uint32_t p : pages)
        onPage(d, p, [&](const uint8_t *pg) {
            EXPECT_EQ(pg[0], GetParam()) << p;
            if (level(pg) == 0 && p != pa) {
                uint16_t first;
                memcpy(&first, pg + 40, 2);
                if (big) first = uint16_t((first >> 8) | (first << 8));
                EXPECT_GE(first, 50) << p;
            }
            return 0;
        });
    EXPECT_THAT(check(d), ::testing::HasSubstr("Congratulations"));
}

INSTANTIATE_TEST_SUITE_P(MachineTypes, HandPages, ::testing::Values(23, 3));

// The storage manager's catalog on the real index: entries of 2,000
// containers are all found after the file is closed and opened again.
TEST_F(Catalogs, TwoThousandEntriesSurviveAReopen) {
    onFilePage([&](fsmBC *fp) {
        for (uint32_t oc = 11; oc < 2011; oc++)
            EXPECT_EQ(fsmCreateCatEntry(fp, oc, 5000 + oc), fsmOK);
        return 0;
    });
    reopen();
    onFilePage([&](fsmBC *fp) {
        for (uint32_t oc = 11; oc < 2011; oc++) {
            uint32_t root = 0;
            EXPECT_EQ(fsmLookupCatEntry(fp, oc, &root), fsmOK) << oc;
            EXPECT_EQ(root, 5000 + oc);
        }
        return 0;
    });
    EXPECT_THAT(pinnedReport(), ::testing::HasSubstr("0 index pages pinned"));
}

TEST_F(Catalogs, ObjectManagerCatalogKeepsItsRootThroughTheObjectManager) {
    // Container 1 of the database holds its catalog.
    xfsmOc *cat = create(1, 4, 20, 0);
    ASSERT_NE(cat, nullptr);
    ASSERT_EQ(fimCreateOMcatIndex(kDb, 1), fimSuccess);
    uint32_t root = 0;
    ASSERT_EQ(fomGetIndexRootPage(kDb, &root), fimSuccess);
    EXPECT_NE(root, 0u);
    fimIndexDesc *d = nullptr;
    ASSERT_EQ(fimOpenOMcatIndex(&d), fimSuccess);
    ASSERT_EQ(fimFindOMcatIndex(kDb, 1, d), 1);
    EXPECT_EQ(d->icb->shape->root, root);
    ASSERT_EQ(insertU32(d, 0x10000, 0x00050003), fimSuccess);
    uint32_t key = 0x10000;
    fimSetKeyData(d, 0, fimOpEQ, &key);
    fimSetKeyData(d, 1, fimOpEQ, nullptr);
    ASSERT_EQ(fimSrchBTree(d, 0), fimSuccess);
    EXPECT_EQ(fimGetUint32(fimEntryField(d, 1)), 0x00050003u);
    fimUnpinDesc(d);
    // Unbound or closed descriptors are refused.
    signalled().clear();
    EXPECT_EQ(fimFindOMcatIndex(kDb, 1, nullptr), 0);
    EXPECT_THAT(numbers(), ElementsAre(fomMsgIdxNotOpen));
}

}  // namespace
