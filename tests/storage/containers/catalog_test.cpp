// The per-file catalog: entries, their errors, iteration and attaching a
// database under a new number; the root record and stored maps read from
// hand-built bytes of another byte order.
#include "cont_fixture.h"

namespace {

using ::testing::ElementsAre;

class Catalog : public ContainerFile {};

TEST_F(Catalog, EntryErrorsLeaveTheEntryAsItWas) {
    onFilePage([&](fsmBC *fp) {
        EXPECT_EQ(fsmCreateCatEntry(fp, 7, 100), fsmOK);
        signalled().clear();
        EXPECT_EQ(fsmCreateCatEntry(fp, 7, 200), fsmFailure);
        EXPECT_THAT(numbers(), ElementsAre(fsmMsgCatExists));
        EXPECT_NE(signalled()[0].text.find("there is already an entry of 100 for 7"),
                  std::string::npos);

        signalled().clear();
        EXPECT_EQ(fsmChangeCatEntry(fp, 7, 101, 300), fsmFailure);
        EXPECT_THAT(numbers(), ElementsAre(fsmMsgCatWrongRoot));
        EXPECT_NE(signalled()[0].text.find("old entry was 100 instead of expected 101"),
                  std::string::npos);

        signalled().clear();
        EXPECT_EQ(fsmChangeCatEntry(fp, 8, 0, 300), fsmFailure);
        EXPECT_THAT(numbers(), ElementsAre(fsmMsgCatNoEntry));

        uint32_t root = 0;
        EXPECT_EQ(fsmLookupCatEntry(fp, 7, &root), fsmOK);
        EXPECT_EQ(root, 100u);
        EXPECT_EQ(fsmChangeCatEntry(fp, 7, 100, 300), fsmOK);
        EXPECT_EQ(fsmLookupCatEntry(fp, 7, &root), fsmOK);
        EXPECT_EQ(root, 300u);
        EXPECT_EQ(fsmLookupCatEntryAny(fp, 8, &root), fsmFailure);
        EXPECT_EQ(fsmDeleteCatEntry(fp, 7), fsmOK);
        EXPECT_EQ(fsmLookupCatEntryAny(fp, 7, &root), fsmFailure);
        return 0;
    });
}

TEST_F(Catalog, AMovedContainersEntryIsFoundOnlyByTheAnyLookup) {
    ASSERT_EQ(fsmMarkOcMoved(fd, 9), fsmOK);
    uint32_t root = 55;
    EXPECT_EQ(onFilePage([&](fsmBC *fp) { return fsmLookupCatEntryAny(fp, 9, &root); }), fsmOK);
    EXPECT_EQ(root, 0u);
    EXPECT_EQ(onFilePage([&](fsmBC *fp) { return fsmLookupCatEntry(fp, 9, &root); }), fsmFailure);
    // Recording the root page again (the undo of a deletion) changes it.
    ASSERT_EQ(fsmRecOCluster(fd, 9, 77), fsmOK);
    EXPECT_EQ(onFilePage([&](fsmBC *fp) { return fsmLookupCatEntry(fp, 9, &root); }), fsmOK);
    EXPECT_EQ(root, 77u);
}

TEST_F(Catalog, IterationOfAnEmptyCatalogEndsAtOnce) {
    // A new file's catalog holds nothing: its own container has no entry.
    fsmCatItr *it = nullptr;
    uint32_t oc = 0, root = 0;
    EXPECT_EQ(onFilePage([&](fsmBC *fp) { return fsmItrCat(fp, &it, &oc, &root); }), fsmOcStale);
    EXPECT_EQ(fsmNextCat(&it, &oc, &root), fsmOcStale);
    fsmEndCatItr(it);
}

TEST_F(Catalog, IterationVisitsEveryEntryInOrderAndSurvivesReopen) {
    onFilePage([&](fsmBC *fp) {
        for (uint32_t oc : {30u, 4u, 17u}) EXPECT_EQ(fsmCreateCatEntry(fp, oc, 1000 + oc), fsmOK);
        return 0;
    });
    reopen();
    std::vector<std::pair<uint32_t, uint32_t>> seen;
    fsmCatItr *it = nullptr;
    uint32_t oc = 0, root = 0;
    fsmResult rc = onFilePage([&](fsmBC *fp) { return fsmItrCat(fp, &it, &oc, &root); });
    while (rc == fsmOK) {
        seen.push_back({oc, root});
        rc = fsmNextCat(&it, &oc, &root);
    }
    fsmEndCatItr(it);
    EXPECT_EQ(rc, fsmOcStale);
    EXPECT_THAT(seen, ElementsAre(std::make_pair(4u, 1004u), std::make_pair(17u, 1017u),
                                  std::make_pair(30u, 1030u)));
}

TEST_F(Catalog, TheCatalogLivesInThePagesOfItsContainer) {
    fileDisk r = record();
    ASSERT_NE(r.catOcRoot, 0u);
    // The catalog container's root record, as stored.
    std::vector<uint8_t> page = disk(r.catOcRoot);
    ocDisk d;
    ASSERT_EQ(fsmGetOcDisk(page.data(), pageSize, &d), fsmOK);
    EXPECT_EQ(d.ocNum, fsmCatalogOcNum);
    EXPECT_EQ(d.logicalDbId, kDb);
    EXPECT_EQ(d.initial, 4);
    EXPECT_EQ(d.incr, 20);
    EXPECT_EQ(d.hashPages, 2);
    EXPECT_EQ(d.hashDivisor, 1);
    EXPECT_EQ(d.version, 0);
    EXPECT_EQ(d.indexSchemaVersion, 2u);
    // The index root is the catalog container's first page above its two
    // hash pages, taken from the container's own free pages: the stored
    // root record no longer lists it as free.
    EXPECT_EQ(r.catIndexRoot, 3u);
    EXPECT_EQ(d.freeMap[0].pNum, 2u);
}

TEST_F(Catalog, AttachingRenumbersEveryRootRecord) {
    ASSERT_NE(create(7, 10, 20, 2), nullptr);
    ASSERT_NE(create(8, 10, 20, 2), nullptr);
    ASSERT_EQ(fsmMarkOcMoved(fd, 9), fsmOK);  // no root record: passed over
    std::vector<uint32_t> roots = {fsmContTableFind(kDb, 7)->ocDisk.rootPage,
                                   fsmContTableFind(kDb, 8)->ocDisk.rootPage, record().catOcRoot};
    dropTable();
    ASSERT_EQ(fsmAttachRootPages(fd, 33, 0, nullptr), fsmOK);
    EXPECT_EQ(record().dbId, 33);
    for (uint32_t root : roots) {
        std::vector<uint8_t> page = disk(root);
        ocDisk d;
        ASSERT_EQ(fsmGetOcDisk(page.data(), pageSize, &d), fsmOK) << root;
        EXPECT_EQ(d.logicalDbId, 33) << root;
        EXPECT_EQ(d.ocOID[0], 33) << root;
    }
}

/* ---- Stored forms in another byte order ---------------------------------------------- */

class StoredForms : public StorageSession {
protected:
    void SetUp() override {
        StorageSession::SetUp();
        ASSERT_EQ(fsmInit(0, 8, 0, kPage, 3, "fd"), fsmOK);
    }
    static constexpr unsigned kPage = 8192;
    static void be16(std::vector<uint8_t> &b, size_t at, uint16_t v) {
        b[at] = uint8_t(v >> 8);
        b[at + 1] = uint8_t(v);
    }
    static void be32(std::vector<uint8_t> &b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; i++) b[at + i] = uint8_t(v >> (24 - 8 * i));
    }
};

TEST_F(StoredForms, RootRecordOfABigEndianPageReadsAndWritesBack) {
    // A root page written by machine type 3: header and slot directory as
    // the cache holds them (local), the record in the writer's order.
    std::vector<uint8_t> page(kPage, 0);
    fsmFormatPageHdr(page.data(), kPage, 3, 1, 7);
    fsmPG *pg = reinterpret_cast<fsmPG *>(page.data());
    pg->highSlot = 1;
    pg->freeArea = 32 + 408;
    fsmSlot *s = fsmSlotOf(page.data(), kPage, 1);
    s->offset = 32;
    s->length = 404;
    const size_t r = 32;
    be16(page, r + 4, 12);   // logicalDbId
    be16(page, r + 6, 7);    // ocNum
    be32(page, r + 8, 40);   // rootPage
    be32(page, r + 24, 10);  // size
    be16(page, r + 32, 2);   // hashPages
    be16(page, r + 38, 20);  // incr
    be32(page, r + 40, 3);   // vNum
    be32(page, r + 44, 10);  // extent entry 0
    be32(page, r + 48, 2);
    be32(page, r + 204, 0x01020304);  // reserved: copied, never converted
    be32(page, r + 208, 3);           // freeMap entry 0: 3 pages in 2 entries
    be32(page, r + 212, 2);
    be32(page, r + 216, 41);  // freeMap entry 1: pages 41 to 43
    be32(page, r + 220, 3);
    be32(page, r + 372, 5);           // indexSchemaVersion
    be16(page, r + 384, 12);          // ocOID database
    page[r + 393] = 1;                // version
    be32(page, r + 400, 0xA0B0C0D0);  // updateTS
    const std::vector<uint8_t> stored = page;

    ocDisk d;
    ASSERT_EQ(fsmGetOcDisk(page.data(), kPage, &d), fsmOK);
    EXPECT_EQ(d.logicalDbId, 12);
    EXPECT_EQ(d.ocNum, 7);
    EXPECT_EQ(d.rootPage, 40u);
    EXPECT_EQ(d.size, 10u);
    EXPECT_EQ(d.hashPages, 2);
    EXPECT_EQ(d.incr, 20);
    EXPECT_EQ(d.vNum, 3u);
    EXPECT_EQ(d.extent[0].pNum, 10u);
    EXPECT_EQ(d.extent[0].size, 2u);
    EXPECT_EQ(d.freeMap[1].pNum, 41u);
    EXPECT_EQ(d.indexSchemaVersion, 5u);
    EXPECT_EQ(d.ocOID[0], 12);
    EXPECT_EQ(d.version, 1);
    EXPECT_EQ(d.updateTS, 0xA0B0C0D0u);
    EXPECT_EQ(d.reserved204, 0x04030201u);  // as stored, not converted

    ASSERT_EQ(fsmPutOcDisk(page.data(), kPage, &d), fsmOK);
    EXPECT_EQ(page, stored);
}

TEST_F(StoredForms, ReadingAMapResetsHintAndFlagAndConvertsEntries) {
    std::vector<uint8_t> b(16 + 4 * 3, 0);
    be32(b, 0, 9);   // vNum
    be32(b, 4, 77);  // updateTS
    be16(b, 8, 2);   // lPages
    be16(b, 10, 3);  // mapSize
    be16(b, 12, 2);  // hint, as stored
    be16(b, 14, 1);  // flag, as stored
    be32(b, 20, 0xC0000005);
    be32(b, 24, 0x40000006);
    fsmVmap *m = fsmReadVmap(b.data(), b.size(), 3);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->vNum, 9u);
    EXPECT_EQ(m->updateTS, 77u);
    EXPECT_EQ(m->lPages, 2);
    EXPECT_EQ(m->mapSize, 3);
    EXPECT_EQ(m->hint, 1);
    EXPECT_EQ(m->flag, 0);
    EXPECT_EQ(m->entries[1], 0xC0000005u);
    EXPECT_EQ(m->entries[2], 0x40000006u);
    // Stored back in the writer's order, hint and flag as in memory.
    std::vector<uint8_t> out(b.size(), 0);
    ASSERT_EQ(fsmStoreVmap(m, out.data(), 3), fsmOK);
    b[13] = 1;  // hint 1
    b[15] = 0;  // flag 0
    EXPECT_EQ(out, b);
    fosFree(m);

    // A map size that does not fit its bytes is refused.
    signalled().clear();
    be16(b, 10, 4);
    EXPECT_EQ(fsmReadVmap(b.data(), b.size(), 3), nullptr);
    EXPECT_THAT(numbers(), ElementsAre(uint32_t(fsmMsgInternal)));
}

}  // namespace
