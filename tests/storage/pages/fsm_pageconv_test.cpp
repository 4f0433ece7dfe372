// Page conversion between machine types: fixtures written by hand from the
// stored layouts in a big-endian and in the VAX format, converted on read
// and back on write byte for byte; damaged pages refused.
#include <cstring>
#include <vector>

#include "storage_fixture.h"
#include "storage/pages/fsm_page.h"
#include "storage/pages/fsm_pageconv.h"

namespace {

constexpr unsigned kPage = 8192;
constexpr int kSparc = 3;  // big-endian IEEE
constexpr int kVax = 5;    // VAX: little-endian integers, VAX floats
constexpr int kMsDos = 9;  // little-endian IEEE, the local data format

using Bytes = std::vector<uint8_t>;

// Writes the fields of a page in one byte order, as a writer of that
// machine type would have laid them out.
struct Layout {
    bool big;
    Bytes &b;
    void u8(unsigned at, uint8_t v) { b[at] = v; }
    void u16(unsigned at, uint16_t v) {
        b[at + (big ? 0 : 1)] = uint8_t(v >> 8);
        b[at + (big ? 1 : 0)] = uint8_t(v);
    }
    void u32(unsigned at, uint32_t v) {
        for (int i = 0; i < 4; i++) b[at + (big ? i : 3 - i)] = uint8_t(v >> (24 - 8 * i));
    }
    void header(int arch, uint16_t physOc, uint16_t highSlot, uint16_t freeSlot, uint16_t freeBytes,
                uint16_t hole, uint16_t freeArea, uint32_t pNum, uint32_t next, uint32_t prev,
                uint8_t flag, uint8_t type) {
        u8(0, uint8_t(arch));
        u16(4, physOc);
        u16(6, highSlot);
        u16(8, freeSlot);
        u16(10, freeBytes);
        u16(12, hole);
        u16(14, freeArea);
        u32(16, pNum);
        u32(20, next);
        u32(24, prev);
        u8(28, flag);
        u8(29, type);
    }
    void slot(unsigned n, uint8_t flag, uint8_t type, uint16_t offset, uint16_t length) {
        unsigned at = kPage - 6 * n;
        u8(at, flag);
        u8(at + 1, type);
        u16(at + 2, offset);
        u16(at + 4, length);
    }
    void hole(unsigned at, uint16_t size, uint16_t next) {
        u16(at, size);
        u16(at + 2, next);
    }
};

// An ordinary page: slot 1 a plain body at 32 (20 bytes), slot 2 a moved
// body at 56 (13 bytes, trailer at 76 naming page 0x0102 slot 3), a hole
// at 80 (16 bytes), slot 5 a body at 96 (24 bytes), a hole at 120 (8
// bytes); slot 3 free, slot 4 redirected to page 0x0203 slot 5. Object
// bytes are a pattern that no conversion may touch.
Bytes smallPage(int arch, bool big) {
    Bytes b(kPage, 0);
    for (unsigned i = 32; i < 128; i++) b[i] = uint8_t(0xA0 + i % 16);
    Layout l{big, b};
    l.header(arch, 7, 5, 3, uint16_t(kPage - 128 - 30 + 24), 80, 128, 12, 0, 0, 0, 0);
    l.slot(1, 0x00, 0x00, 32, 20);
    l.slot(2, 0xC0, 0x40, 56, 13);
    l.slot(3, 0x80, 0x00, 0, 0);
    l.slot(4, 0x40, 0x80, 0x0203, 5);
    l.slot(5, 0x01, 0xC0, 96, 24);
    l.u16(76, 0x0102);
    l.u16(78, 0x0003);
    l.hole(80, 16, 120);
    l.hole(120, 8, 0);
    return b;
}

// A large object redirected here: 5000 bytes, one run of one page at 900,
// its trailer (page 0x0A0B, slot 0x0C0D) in the run page. Two pages.
Bytes largeObject(int arch, bool big) {
    Bytes b(2 * kPage, 0);
    for (unsigned i = kPage / 2; i < 2 * kPage; i++) b[i] = uint8_t(i * 7);
    Layout l{big, b};
    l.header(arch, 7, 0, 0, uint16_t(kPage / 2 + kPage - 5000), kPage, 32, 13, 0, 0,
             fsmPgLarge | fsmPgRedChild, 0x40);
    l.u32(32, 5000);
    l.u32(36, 1);
    l.u32(40, 2);
    l.u32(44, 900);
    l.u32(48, 1);
    unsigned trailer = kPage / 2 + ((5000 + 11) & ~7u) - 4;
    l.u16(trailer, 0x0A0B);
    l.u16(trailer + 2, 0x0C0D);
    return b;
}

class PageConv : public StorageSession {
protected:
    void SetUp() override {
        StorageSession::SetUp();
        ASSERT_EQ(fsmInit(0, 10, 0, kPage, 3, "fd"), fsmOK);
    }
};

TEST_F(PageConv, BigEndianSmallPageConvertsOnReadAndBackOnWrite) {
    const Bytes stored = smallPage(kSparc, true);
    const Bytes local = smallPage(kSparc, false);
    Bytes page = stored;
    ASSERT_EQ(fsmConvPage(page.data(), fsmConvRead), fsmOK);
    EXPECT_EQ(page, local);
    const fsmPG *pg = reinterpret_cast<const fsmPG *>(page.data());
    EXPECT_EQ(pg->highSlot, 5);
    EXPECT_EQ(pg->hole, 80);
    EXPECT_EQ(pg->pNum, 12u);
    ASSERT_EQ(fsmConvPage(page.data(), fsmConvWrite), fsmOK);
    EXPECT_EQ(page, stored);
    EXPECT_TRUE(signalled().empty());
}

TEST_F(PageConv, VaxPageRoundTripsUnchanged) {
    // VAX integers have the local byte order: the page converts to itself.
    const Bytes stored = smallPage(kVax, false);
    Bytes page = stored;
    ASSERT_EQ(fsmPageConvNeeded(kVax), 1);
    ASSERT_EQ(fsmConvPage(page.data(), fsmConvRead), fsmOK);
    EXPECT_EQ(page, stored);
    ASSERT_EQ(fsmConvPage(page.data(), fsmConvWrite), fsmOK);
    EXPECT_EQ(page, stored);
}

TEST_F(PageConv, LargeObjectRunListAndTrailerRoundTrip) {
    for (int arch : {kSparc, kVax}) {
        SCOPED_TRACE(arch);
        const bool big = arch == kSparc;
        const Bytes stored = largeObject(arch, big);
        const Bytes local = largeObject(arch, false);
        Bytes object = stored;
        // Reading: the first page, then the trailer once the runs are in.
        ASSERT_EQ(fsmConvPage(object.data(), fsmConvRead), fsmOK);
        ASSERT_EQ(fsmConvLgRed(object.data(), fsmConvRead), fsmOK);
        EXPECT_EQ(object, local);
        ASSERT_EQ(fsmConvPage(object.data(), fsmConvWrite), fsmOK);
        EXPECT_EQ(object, stored);
    }
}

TEST_F(PageConv, LocalFormatTypesNeedNoConversionAndTypesAbove25AreRefused) {
    EXPECT_EQ(fsmPageConvNeeded(fsmLocalMachType), 0);
    EXPECT_EQ(fsmPageConvNeeded(kMsDos), 0);
    EXPECT_EQ(fsmPageConvNeeded(kSparc), 1);
    EXPECT_TRUE(signalled().empty());
    for (int arch : {26, 27, 255}) {
        signalled().clear();
        EXPECT_EQ(fsmPageConvNeeded(arch), -1);
        EXPECT_THAT(numbers(), ::testing::ElementsAre(fsmMsgConvMachType));
    }
}

TEST_F(PageConv, PageWithoutSlotsOrHolesConvertsOnlyItsHeader) {
    Bytes page(kPage, 0xEE);
    Layout l{true, page};
    l.header(kSparc, 7, 0, 0, kPage - 32, kPage, 32, 4, 0x01020304, 0, 0, 0);
    Bytes expected(kPage, 0xEE);
    Layout e{false, expected};
    e.header(kSparc, 7, 0, 0, kPage - 32, kPage, 32, 4, 0x01020304, 0, 0, 0);
    // The single bytes and the reserved words stay as they are.
    page[2] = page[3] = expected[2] = expected[3] = 0x5A;
    ASSERT_EQ(fsmConvPage(page.data(), fsmConvRead), fsmOK);
    EXPECT_EQ(page, expected);
}

TEST_F(PageConv, IndexPageKeepsEverythingButItsHeader) {
    Bytes page = smallPage(kSparc, true);
    page[28] = fsmPgIndex;
    Bytes expected = page;
    Layout e{false, expected};
    e.header(kSparc, 7, 5, 3, uint16_t(kPage - 128 - 30 + 24), 80, 128, 12, 0, 0, fsmPgIndex, 0);
    ASSERT_EQ(fsmConvPage(page.data(), fsmConvRead), fsmOK);
    EXPECT_EQ(page, expected);
}

TEST_F(PageConv, DamagedHoleChainIsRefused) {
    struct Case {
        const char *what;
        uint16_t next;
    } cases[] = {
        {"into the header", 31},
        {"past the page", uint16_t(kPage - 2)},
        {"backwards (a loop)", 80},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        signalled().clear();
        Bytes page = smallPage(kSparc, true);
        Layout{true, page}.hole(120, 8, c.next);
        EXPECT_EQ(fsmConvPage(page.data(), fsmConvRead), fsmFailure);
        EXPECT_THAT(numbers(), ::testing::ElementsAre(fsmMsgHoleChain));
    }
}

TEST_F(PageConv, HoleChainOfALocalFormatPageIsNotConverted) {
    // Type 9 has the local data format: nothing is converted, nothing is
    // checked; type 5 is converted, so its damaged chain is found.
    Bytes vax = smallPage(kVax, false);
    Layout{false, vax}.hole(120, 8, 31);
    EXPECT_EQ(fsmConvPage(vax.data(), fsmConvRead), fsmFailure);
    EXPECT_THAT(numbers(), ::testing::ElementsAre(fsmMsgHoleChain));
    EXPECT_EQ(fsmPageConvNeeded(kMsDos), 0);
}

TEST_F(PageConv, SlotDirectoryAndTrailersOutOfRangeAreRefused) {
    Bytes page = smallPage(kSparc, true);
    Layout{true, page}.u16(6, uint16_t((kPage - 32) / 6));  // directory reaches the header
    EXPECT_EQ(fsmConvPage(page.data(), fsmConvRead), fsmFailure);
    EXPECT_THAT(numbers(), ::testing::ElementsAre(fsmMsgSlotOutOfRange));

    signalled().clear();
    page = smallPage(kSparc, true);
    Layout{true, page}.slot(2, 0xC0, 0x40, 56, 0x7F00);  // trailer beyond the objects
    Bytes before = page;
    EXPECT_EQ(fsmConvPage(page.data(), fsmConvRead), fsmFailure);
    EXPECT_THAT(numbers(), ::testing::ElementsAre(fsmMsgSlotOutOfRange));
    // Nothing was written past the directory.
    EXPECT_TRUE(std::equal(page.begin() + 128, page.end() - 30, before.begin() + 128));
}

TEST_F(PageConv, RunListHoldsAtMost507FurtherEntriesOn8192BytePages) {
    for (uint32_t further : {507u, 508u}) {
        SCOPED_TRACE(further);
        signalled().clear();
        Bytes page(kPage, 0);
        Layout l{true, page};
        l.header(kSparc, 7, 0, 0, 0, kPage, 32, 13, 0, 0, fsmPgLarge, 0);
        l.u32(36, further);
        l.u32(40, further + 1);
        for (uint32_t i = 0; i < further && 44 + 8 * i + 8 <= kPage / 2 + 8; i++) {
            l.u32(44 + 8 * i, 100 + i);
            l.u32(48 + 8 * i, 1);
        }
        bool ok = fsmConvPage(page.data(), fsmConvRead) == fsmOK;
        EXPECT_EQ(ok, further == 507u);
        if (!ok) {
            EXPECT_THAT(numbers(), ::testing::ElementsAre(fsmMsgRunListTooLong));
        } else {
            uint32_t first;
            memcpy(&first, page.data() + 44 + 8 * 506, 4);
            EXPECT_EQ(first, 100u + 506);
        }
    }
}

TEST_F(PageConv, MapPageBodyPairsAreConverted) {
    Bytes page(kPage, 0);
    Layout l{true, page};
    l.header(kSparc, 7, 0, 0, kPage - 32, kPage, 32, 0, 0, 0, 0, 0);
    unsigned pairs = fsmSPagePairCount(kPage);
    for (unsigned i = 0; i < pairs; i++) {
        l.u32(32 + 8 * i, i);
        l.u32(36 + 8 * i, 0x80000000u | i);
    }
    Bytes stored = page;
    ASSERT_EQ(fsmConvMapPg(page.data(), fsmConvRead), fsmOK);
    const fsmSPagePair *body = reinterpret_cast<const fsmSPagePair *>(page.data() + 32);
    EXPECT_EQ(body[pairs - 1].first, pairs - 1);
    EXPECT_EQ(body[pairs - 1].second, 0x80000000u | (pairs - 1));
    ASSERT_EQ(fsmConvMapPg(page.data(), fsmConvWrite), fsmOK);
    EXPECT_EQ(page, stored);
}

TEST_F(PageConv, RootRecordKeepsItsReservedBytes) {
    Bytes rec(404);
    for (unsigned i = 0; i < rec.size(); i++) rec[i] = uint8_t(i * 13 + 1);
    const Bytes stored = rec;
    ASSERT_EQ(fsmConvOc(rec.data(), kSparc, fsmLocalMachType), fsmOK);
    for (unsigned i : {204u, 205u, 206u, 207u, 368u, 371u, 392u, 393u, 399u})
        EXPECT_EQ(rec[i], stored[i]) << i;
    EXPECT_EQ(rec[8], stored[11]);     // rootPage reversed
    EXPECT_EQ(rec[400], stored[403]);  // updateTS reversed
    EXPECT_EQ(rec[388], stored[389]);  // ocOID: four words, 384 to 391
    ASSERT_EQ(fsmConvOc(rec.data(), fsmLocalMachType, kSparc), fsmOK);
    EXPECT_EQ(rec, stored);
}

TEST_F(PageConv, FileRecordSkipsItsWriteCounter) {
    Bytes rec(312);
    for (unsigned i = 0; i < rec.size(); i++) rec[i] = uint8_t(i + 1);
    const Bytes stored = rec;
    ASSERT_EQ(fsmConvFile(rec.data(), kSparc, fsmLocalMachType), fsmOK);
    EXPECT_EQ(rec[0], stored[3]);
    EXPECT_EQ(rec[8], stored[9]);
    EXPECT_TRUE(std::equal(rec.begin() + 128, rec.begin() + 132, stored.begin() + 128));
    EXPECT_EQ(rec[311], stored[308]);
}

TEST_F(PageConv, PageMapSizeIsTakenFromTheLocalForm) {
    Bytes stored(16 + 4 * 3, 0);
    Layout l{true, stored};
    l.u32(0, 9);           // vNum
    l.u32(4, 0x11223344);  // updateTS
    l.u16(8, 2);           // lPages
    l.u16(10, 3);          // mapSize
    l.u32(16, 0);
    l.u32(20, 0xC0000010);
    l.u32(24, 0x40000020);
    Bytes local(stored.size());
    ASSERT_EQ(fsmConvVmap(stored.data(), local.data(), kSparc, fsmLocalMachType, fsmConvRead),
              fsmOK);
    uint32_t entry;
    memcpy(&entry, local.data() + 24, 4);
    EXPECT_EQ(entry, 0x40000020u);
    Bytes back(stored.size());
    ASSERT_EQ(fsmConvVmap(local.data(), back.data(), fsmLocalMachType, kSparc, fsmConvWrite),
              fsmOK);
    EXPECT_EQ(back, stored);
}

TEST_F(PageConv, ConversionFailuresMapToTheirMessages) {
    uint32_t v = 1;
    EXPECT_EQ(fsmConvU32(&v, &v, 26, fsmLocalMachType, 1, 1), fsmFailure);
    EXPECT_EQ(fsmConvData(12, kSparc, fsmLocalMachType, nullptr, 1, 4, 4, &v, &v), fsmFailure);
    EXPECT_THAT(numbers(), ::testing::ElementsAre(fsmMsgConvMachType, fsmMsgConvKind));
}

}  // namespace
