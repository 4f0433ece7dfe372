// Slots and holes: placement of new bodies, release of slots, open marks and
// the may-have-room bit, on pages hand-built from the stored layout.
#include <cstring>
#include <string>
#include <vector>

#include "slot_page.h"

using slotpage::Body;
using slotpage::HoleSpec;
using slotpage::SlotPage;

namespace {

class Slots : public SlotPage {
protected:
    int create(int length, int forceNew = 0, const void *source = nullptr, int home = 0) {
        fsmHandle h{};
        return fsmCreateSlot(&bc_, 0x40, source, length, &h, forceNew, home, ws);
    }
    std::vector<uint8_t> snapshot() const { return std::vector<uint8_t>(mem_, mem_ + kPs); }
    bool unchangedSince(const std::vector<uint8_t> &before) const {
        return memcmp(before.data(), mem_, kPs) == 0;
    }
};

// A hole of exactly the body size is taken whole, one at least 4 bytes
// larger is split, and one larger by 1 to 3 bytes is never used. The body
// after the hole is in use, so compaction cannot make room instead.
TEST_F(Slots, HoleIsTakenWhenExactOrAtLeastFourLarger) {
    const struct {
        unsigned holeSize;
        bool taken;
        unsigned restSize;  // 0: the chain is empty afterwards
    } cases[] = {{16, true, 0},  {17, false, 0}, {18, false, 0},
                 {19, false, 0}, {20, true, 4},  {24, true, 8}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.holeSize);
        memset(mem_, 0, kPs);
        fsmFormatPageHdr(mem_, kPs, 23, 7, 1);
        bc_.pOCB = nullptr;
        const unsigned bOffset = 48 + c.holeSize;
        const int bLength = int((8120 - c.holeSize) & ~7u);
        build({{1, 32, 16}, {2, bOffset, bLength}}, {{48, c.holeSize}}, 2,
              bOffset + unsigned(bLength));
        openObject(2);
        const unsigned before = freeBytes();
        ASSERT_GE(before, 22u);
        ASSERT_LT(kPs - freeArea() - 12, 22u);  // the free area cannot take it
        const auto image = snapshot();

        const int s = create(16);
        if (!c.taken) {
            EXPECT_EQ(s, 0);
            EXPECT_TRUE(unchangedSince(image));
            continue;
        }
        EXPECT_EQ(s, 3);
        EXPECT_EQ(slotOffset(3), 48u);
        EXPECT_EQ(freeBytes(), before - 22);
        if (c.restSize == 0) {
            EXPECT_EQ(hole(), kPs);
        } else {
            ASSERT_EQ(hole(), 64u);
            EXPECT_EQ(get16(64), c.restSize);
            EXPECT_EQ(get16(66), 0u);
        }
    }
}

// The free area holds less than a slot entry: the top of the page is
// compacted above the highest body in use, leaving the holes below it.
TEST_F(Slots, NewEntryWithoutRoomForItCompactsTheTop) {
    build({{1, 32, 16}, {2, 64, 16}, {3, 96, 8064}, {4, 8160, 8}}, {{48, 16}, {80, 16}}, 4, 8168);
    ASSERT_EQ(freeBytes(), 32u);
    openObject(2);

    EXPECT_EQ(create(8), 5);
    EXPECT_EQ(slotOffset(2), 64u);  // in use: stays
    EXPECT_EQ(slotOffset(3), 80u);  // moved down into the upper hole
    EXPECT_EQ(slotOffset(4), 8144u);
    EXPECT_EQ(slotOffset(5), 8152u);  // the new body at the free area
    ASSERT_EQ(holes().size(), 1u);    // the hole below stays
    EXPECT_EQ(holes()[0].offset, 48u);
    EXPECT_EQ(bc_.highPin, mem_ + 64);
    EXPECT_EQ(mem_[80], 3);
    EXPECT_EQ(mem_[80 + 8063], 3);
    EXPECT_EQ(mem_[8144], 4);
    EXPECT_TRUE(checked());
}

// Room for the entry but no hole that fits: bodies below the lowest body in
// use are packed and the freed bytes become one hole, which takes the body.
TEST_F(Slots, NoFittingHoleTidiesBelowTheLowestBodyInUse) {
    build({{1, 40, 16}, {2, 64, 16}, {3, 88, 8072}}, {{32, 8}, {56, 8}, {80, 8}}, 3, 8160);
    ASSERT_EQ(freeBytes(), 38u);
    openObject(2);

    EXPECT_EQ(create(16), 4);
    EXPECT_EQ(slotOffset(1), 32u);
    EXPECT_EQ(slotOffset(4), 48u);
    EXPECT_EQ(slotOffset(2), 64u);
    EXPECT_EQ(slotOffset(3), 88u);  // above the body in use: untouched
    ASSERT_EQ(holes().size(), 1u);
    EXPECT_EQ(holes()[0].offset, 80u);
    EXPECT_EQ(freeBytes(), 16u);
    EXPECT_EQ(mem_[32], 1);
    EXPECT_TRUE(checked());
}

// A hole that fits is used before anything is compacted, even when an
// earlier hole does not fit.
TEST_F(Slots, FittingHoleIsFoundAlongTheChain) {
    build({{1, 40, 16}, {2, 80, 8088}}, {{32, 8}, {56, 24}}, 2, 8168);
    const int s = create(16);
    EXPECT_EQ(s, 3);
    EXPECT_EQ(slotOffset(3), 56u);
    ASSERT_EQ(holes().size(), 2u);
    EXPECT_EQ(holes()[0].offset, 32u);
    EXPECT_EQ(holes()[1].offset, 72u);
    EXPECT_EQ(holes()[1].size, 8u);
    EXPECT_EQ(slotOffset(1), 40u);
    EXPECT_TRUE(checked());
}

TEST_F(Slots, NumbersAreReusedLastFreedFirstUnlessANewOneIsForced) {
    for (int i = 0; i < 4; ++i) ASSERT_EQ(create(10 * (i + 1)), i + 1);
    ASSERT_EQ(fsmDeleteSlot(&bc_, 2), fsmOK);
    ASSERT_EQ(fsmDeleteSlot(&bc_, 3), fsmOK);
    EXPECT_EQ(freeSlot(), 3u);
    EXPECT_EQ(slotLength(3), 2);  // next on the chain
    EXPECT_EQ(create(8, 1), 5);   // forced: a new number despite free ones
    EXPECT_EQ(create(8), 3);
    EXPECT_EQ(create(8), 2);
    EXPECT_EQ(create(8), 6);
    EXPECT_TRUE(checked());
}

// Deleting the top slot drops its entry only; free entries below stay, and
// a body ending at freeArea lowers freeArea instead of becoming a hole.
TEST_F(Slots, DeletingTheTopSlotDropsOnlyItsEntry) {
    ASSERT_EQ(create(10), 1);  // 32..47
    ASSERT_EQ(create(20), 2);  // 48..71
    ASSERT_EQ(create(30), 3);  // 72..103
    const unsigned start = freeBytes();
    ASSERT_EQ(fsmDeleteSlot(&bc_, 2), fsmOK);
    EXPECT_EQ(slotFlag(2) & 0xC0, 0x80);
    EXPECT_EQ(hole(), 48u);
    EXPECT_EQ(freeBytes(), start + 24);

    ASSERT_EQ(fsmDeleteSlot(&bc_, 3), fsmOK);
    EXPECT_EQ(highSlot(), 2u);
    EXPECT_EQ(slotFlag(2) & 0xC0, 0x80);  // not trimmed here
    EXPECT_EQ(freeArea(), 72u);           // slot 3's body was the top
    EXPECT_EQ(hole(), 48u);               // the hole below is not merged
    EXPECT_EQ(freeBytes(), start + 24 + 32 + 6);
    EXPECT_TRUE(checked());
}

TEST_F(Slots, AdjacentHolesMerge) {
    for (int i = 0; i < 5; ++i) ASSERT_EQ(create(16), i + 1);  // 32, 48, 64, 80, 96
    ASSERT_EQ(fsmDeleteSlot(&bc_, 2), fsmOK);
    ASSERT_EQ(fsmDeleteSlot(&bc_, 4), fsmOK);
    ASSERT_EQ(holes().size(), 2u);
    ASSERT_EQ(fsmDeleteSlot(&bc_, 3), fsmOK);  // joins both neighbours
    ASSERT_EQ(holes().size(), 1u);
    EXPECT_EQ(holes()[0].offset, 48u);
    EXPECT_EQ(holes()[0].size, 48u);
    EXPECT_TRUE(checked());
}

TEST_F(Slots, RefusedDeletionsReportAndLeaveThePage) {
    ASSERT_EQ(create(16), 1);
    ASSERT_EQ(create(16), 2);
    ASSERT_EQ(fsmDeleteSlot(&bc_, 1), fsmOK);
    const auto image = snapshot();
    const struct {
        int slot;
        uint8_t pageFlag;
        uint32_t number;
        const char *text;
    } cases[] = {
        {2, 0x80, fsmMsgDeleteLgFragment, "Illegally deleting a fragment of a large object."},
        {3, 0, fsmMsgSlotRange, "Slot number 3 is out of range 2."},
        {0, 0, fsmMsgSlotRange, "Slot number 0 is out of range 2."},
        {1, 0, fsmMsgSlotDeleted, "Slot 1 on page 7 is marked deleted."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.number);
        mem_[28] = c.pageFlag;
        signalled().clear();
        EXPECT_EQ(fsmDeleteSlot(&bc_, c.slot), 0);
        ASSERT_EQ(numbers(), std::vector<uint32_t>{c.number});
        EXPECT_NE(signalled()[0].text.find(c.text), std::string::npos) << signalled()[0].text;
        mem_[28] = 0;
        EXPECT_TRUE(unchangedSince(image));
    }
}

TEST_F(Slots, NewBodiesAreZeroFilledAndTakeTheSource) {
    const char text[] = "0123456789";
    ASSERT_EQ(create(10, 0, text), 1);
    EXPECT_EQ(memcmp(mem_ + 32, text, 10), 0);
    for (int i = 10; i < 16; ++i) EXPECT_EQ(mem_[32 + i], 0) << i;

    memset(mem_ + 48, 0xEE, 64);
    ASSERT_EQ(create(13), 2);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(mem_[48 + i], 0) << i;

    // With room for the home identifier: (13 + 11) & ~7 = 24 bytes.
    ASSERT_EQ(create(13, 0, nullptr, 1), 3);
    EXPECT_EQ(slotOffset(3), 64u);
    EXPECT_EQ(freeArea(), 88u);
}

// A body being moved copies what the object holds now, never more than
// the new length.
TEST_F(Slots, MovedBodyCopiesTheCurrentSizeAtMost) {
    const char text[] = "abcdefghijklmnopqrstuvwx";
    fsmHandle old{};
    ASSERT_EQ(fsmCreateSlot(&bc_, 0, text, 24, &old, 0, 0, ws), 1);
    fsmHandle moving = old;
    ASSERT_EQ(fsmCreateSlot(&bc_, 0, old.pObject, 40, &moving, 0, 0, ws), 2);
    EXPECT_EQ(memcmp(mem_ + slotOffset(2), text, 24), 0);
    EXPECT_EQ(mem_[slotOffset(2) + 24], 0);

    fsmHandle shrinking = old;
    ASSERT_EQ(fsmCreateSlot(&bc_, 0, old.pObject, 8, &shrinking, 0, 0, ws), 3);
    EXPECT_EQ(memcmp(mem_ + slotOffset(3), text, 8), 0);
    EXPECT_EQ(slotOffset(3) + 8, freeArea());
    EXPECT_EQ(mem_[slotOffset(3) + 8], 0);  // nothing written beyond the 8-byte body
}

TEST_F(Slots, CreateFillsTheHandleAndTypeButDoesNotOpen) {
    fsmHandle h{};
    ASSERT_EQ(fsmCreateSlot(&bc_, 0x85, nullptr, 12, &h, 0, 0, ws), 1);
    EXPECT_EQ(h.slot, 1);
    EXPECT_EQ(h.pBc, &bc_);
    EXPECT_EQ(h.pObject, mem_ + 32);
    EXPECT_EQ(mem_[kPs - 6 + 1], 0x85);
    EXPECT_EQ(slotFlag(1), 0);
    EXPECT_EQ(bc_.updated, 1);
    EXPECT_EQ(bc_.changed, 1);
    EXPECT_EQ(ws->changed, 1);
}

TEST_F(Slots, FullPageAndIndexPageGiveNoSlot) {
    build({{1, 32, 8120}}, {}, 1, 8152);
    ASSERT_EQ(freeBytes(), 34u);
    EXPECT_EQ(create(32), 0);  // 32 + 6 > 34
    EXPECT_TRUE(signalled().empty());
    EXPECT_EQ(create(24), 2);

    memset(mem_, 0, kPs);
    fsmFormatIndexPageHdr(mem_, kPs, 23, 7, 1);
    mem_[28] = 0x20;
    EXPECT_EQ(create(8), 0);
    ASSERT_EQ(numbers(), std::vector<uint32_t>{fsmMsgAssert});
    EXPECT_NE(signalled()[0].text.find("!(pgp->flag & ((uint8)0x20))"), std::string::npos);
}

TEST(MayHaveRoom, StrictlyAboveAFifthOfThePage) {
    EXPECT_FALSE(fsmMayHaveRoom(1638, 8192));
    EXPECT_TRUE(fsmMayHaveRoom(1639, 8192));
    EXPECT_FALSE(fsmMayHaveRoom(819, 4096));
    EXPECT_TRUE(fsmMayHaveRoom(820, 4096));
}

TEST_F(Slots, MayHaveRoomBitFollowsFreeBytes) {
    fsmVmap *map = joinContainer();
    const struct {
        unsigned freeBytes;
        bool bit;
    } cases[] = {{1638, false}, {1639, true}, {8160, true}, {0, false}};
    for (const auto &c : cases) {
        map->entries[7] = c.bit ? 0x00000123u : 0x80000123u;
        put16(10, c.freeBytes);
        fsmUpdateSABit(&bc_, ws);
        EXPECT_EQ(map->entries[7], c.bit ? 0x80000123u : 0x00000123u) << c.freeBytes;
    }
    // A large page is left alone.
    mem_[28] = 0x80;
    map->entries[7] = 0x123;
    fsmUpdateSABit(&bc_, ws);
    EXPECT_EQ(map->entries[7], 0x123u);
}

// 1660 free bytes on a page of two slots; a 16-byte body with its entry
// takes 22, leaving 1638: the bit goes; deleting it brings it back.
TEST_F(Slots, CreateAndDeleteUpdateTheBitAndMarkTheContainer) {
    build({{1, 32, 6480}, {2, 6512, 8}}, {}, 2, 6520);
    ASSERT_EQ(freeBytes(), 1660u);
    fsmVmap *map = joinContainer();
    map->entries[7] = 0x80000005u;
    ASSERT_EQ(create(16), 3);
    EXPECT_EQ(freeBytes(), 1638u);
    EXPECT_EQ(map->entries[7], 0x5u);
    EXPECT_EQ(oc_.dirty, 1);
    ASSERT_EQ(fsmDeleteSlot(&bc_, 3), fsmOK);
    EXPECT_EQ(map->entries[7], 0x80000005u);
}

TEST_F(Slots, OpenMarksAndPins) {
    fsmHandle h{};
    ASSERT_EQ(fsmCreateSlot(&bc_, 0, nullptr, 8, &h, 0, 0, ws), 1);
    fsmSetOpen(&h, 1);
    EXPECT_EQ(slotFlag(1), fsmSlotOpen);
    EXPECT_EQ(bc_.pinCount, 1);
    fsmSetClose(&h, 1);
    EXPECT_EQ(slotFlag(1), 0);
    EXPECT_EQ(bc_.pinCount, 0);
    fsmSetClose(&h, 1);
    EXPECT_EQ(bc_.pinCount, 0);
    EXPECT_EQ(numbers(), std::vector<uint32_t>{fsmMsgUnpin});

    // The large object's marks are in the page header.
    fsmHandle large{};
    large.pBc = &bc_;
    fsmSetOpen(&large, 0);
    EXPECT_EQ(mem_[28], fsmPgOpen);
    fsmSetClose(&large, 0);
    EXPECT_EQ(mem_[28], 0);
}

TEST_F(Slots, DeletingAnOpenSlotReleasesItsPinAndCount) {
    fsmHandle h{};
    ASSERT_EQ(fsmCreateSlot(&bc_, 0, nullptr, 8, &h, 0, 0, ws), 1);
    ASSERT_EQ(create(8), 2);
    fsmSetOpen(&h, 1);
    ws->stats.objectsOpen = 3;
    ASSERT_EQ(fsmDeleteSlot(&bc_, 1), fsmOK);
    EXPECT_EQ(bc_.pinCount, 0);
    EXPECT_EQ(ws->stats.objectsOpen, 2u);
    EXPECT_EQ(slotFlag(1), 0x80);  // open mark cleared with the state
}

// A page of an open container that holds no body but a redirected slot
// stays; so does an emptied page of no container.
TEST_F(Slots, EmptiedPageStaysWhileARedirectedSlotRemains) {
    build({{1, 0x0009, 3, 0x40}, {2, 32, 16}}, {}, 2, 48);
    joinContainer();
    ASSERT_TRUE(fsmRedSlotExists(reinterpret_cast<fsmPG *>(mem_), kPs));
    EXPECT_EQ(fsmDeleteSlot(&bc_, 2), fsmOK);
    EXPECT_EQ(highSlot(), 1u);
    EXPECT_EQ(freeArea(), 32u);
    EXPECT_TRUE(checked());

    bc_.pOc = nullptr;
    mem_[kPs - 6] = 0;  // the redirected slot becomes a plain 3-byte object
    put16(kPs - 6 + 2, 32);
    put16(14, 40);
    put16(10, kPs - 40 - 6);
    EXPECT_EQ(fsmDeleteSlot(&bc_, 1), fsmOK);
    EXPECT_EQ(highSlot(), 0u);
    EXPECT_EQ(freeBytes(), kPs - 32);
}

TEST_F(Slots, DeletionZeroesTheBodyOnlyWhenAsked) {
    const char text[] = "keep me!";
    ASSERT_EQ(create(8, 0, text), 1);
    ASSERT_EQ(create(8, 0, text), 2);
    ASSERT_EQ(create(8), 3);
    ASSERT_EQ(fsmDeleteSlot(&bc_, 1), fsmOK);
    EXPECT_EQ(memcmp(mem_ + 32 + 4, text + 4, 4), 0);  // after the hole record
    slotpage::zeroSwitch() = 1;
    ASSERT_EQ(fsmDeleteSlot(&bc_, 2), fsmOK);
    // The hole merged into the one at 32; past its record the bytes are 0.
    for (int i = 4; i < 8; ++i) EXPECT_EQ(mem_[40 + i], 0) << i;
}

TEST_F(Slots, AllocHoleAndAddHoleKeepTheChainOrdered) {
    fsmPG *pg = reinterpret_cast<fsmPG *>(mem_);
    build({{1, 32, 8}, {2, 48, 8}, {3, 64, 8}, {4, 80, 8}}, {}, 4, 88);
    fsmAddHole(pg, kPs, 64, 8);
    fsmAddHole(pg, kPs, 32, 8);
    ASSERT_EQ(holes().size(), 2u);
    EXPECT_EQ(holes()[0].offset, 32u);
    EXPECT_EQ(holes()[1].offset, 64u);
    fsmAllocHole(pg, kPs, 32, 64, 8);  // the second hole, taken whole
    ASSERT_EQ(holes().size(), 1u);
    EXPECT_EQ(get16(34), 0u);
    fsmAllocHole(pg, kPs, 0, 32, 8);  // the last hole: the head becomes the page size
    EXPECT_EQ(hole(), kPs);
}

}  // namespace
