// Resizing objects: growth inside the page (free area, following hole),
// the small/large boundary under fsmResizeVar, redirection to a large moved
// body under fsmResizeRedVar, and a shrink that brings a moved body home.
#include <cstring>
#include <vector>

#include "large_fixture.h"
#include "storage/startup/fsm.h"
#include "storage/objects/fsm_resize.h"

namespace {

using lgtest::kPage;

// Fixture for resizing tests on small pages. Its helpers read the page image and the object bytes
// directly, so each test compares what the resize left in memory and not only what the call
// returned.
class Resize : public lgtest::LargeSession {
protected:
    // The pointer goes into the page image itself, so a read through it after a resize sees the
    // new entry.
    fsmSlot *entry(fsmBC *b, int slot) { return fsmSlotOf(b->pgp, kPage, unsigned(slot)); }
    // Copies n bytes from where the handle points now. Nothing checks n against the object's
    // length, so callers pass no more than the body holds.
    std::vector<uint8_t> bytesOf(const fsmHandle &h, size_t n) {
        const uint8_t *p = static_cast<const uint8_t *>(h.pObject);
        return std::vector<uint8_t>(p, p + n);
    }
};

TEST_F(Resize, GrowthIntoTheFreeAreaChangesOnlyFreeAreaFreeBytesAndLength) {
    fsmBC *page = newSmallPage();
    ASSERT_NE(page, nullptr);
    makeSlot(page, 40, 0x11);
    // Made second, so that this body ends where the free area begins and can grow without moving
    // anything.
    fsmHandle h = makeSlot(page, 100, 0x22);
    const std::vector<uint8_t> before(page->pgp, page->pgp + kPage);
    // A copy, not a pointer: the call below changes the header in place and the old numbers would
    // be lost.
    const fsmPG old = *hdr(page);

    ASSERT_EQ(fsmEnlargeInPlace(120, &h), fsmOK);  // body 104 -> 120
    const fsmPG *pg = hdr(page);
    EXPECT_EQ(pg->freeArea, old.freeArea + 16);
    EXPECT_EQ(pg->freeBytes, old.freeBytes - 16);
    EXPECT_EQ(entry(page, h.slot)->length, 120);
    std::vector<uint8_t> after(page->pgp, page->pgp + kPage);
    // Put the three changed fields back: nothing else may differ.
    memcpy(&after[10], &before[10], 2);  // freeBytes
    memcpy(&after[14], &before[14], 2);  // freeArea
    // Slot entries take 6 bytes each, counted back from the page end, with the length in the last
    // two. Slot 2 starts at kPage - 12 and its length at kPage - 8.
    const size_t lengthAt = kPage - 6 * h.slot + 4;
    memcpy(&after[lengthAt], &before[lengthAt], 2);
    EXPECT_EQ(after, before);
}

// A page built by hand: slot 1 (64 bytes at 32), a hole of `hole` bytes
// after it, slot 2 filling the page up to a free area of 8 bytes; nothing
// may be compacted (the high pin is at the page end).
struct HoleCase {
    unsigned hole;
    // Whether a growth of 16 bytes is expected to succeed with this hole.
    bool used;
};

// A growth of 16 may use up the hole exactly or leave at least 4 bytes as a smaller hole. Holes of
// 17 to 19 would leave 1 to 3 bytes and are refused.
TEST_F(Resize, FollowingHoleOfTheGrowthOrAtLeastFourMoreIsUsedButNotOneToThreeMore) {
    const unsigned d = 16;
    const std::vector<HoleCase> cases = {{16, true},  {17, false}, {18, false},
                                         {19, false}, {20, true},  {24, true}};
    for (const HoleCase &c : cases) {
        SCOPED_TRACE(c.hole);
        fsmBC *page = newSmallPage();
        ASSERT_NE(page, nullptr);
        fsmPG *pg = hdr(page);
        const unsigned yOffset = 96 + c.hole;
        // The two slot entries take the last 12 bytes, and the 8 free bytes before them are too
        // few for the growth of 16, which leaves only the hole.
        const unsigned freeArea = kPage - 12 - 8;
        pg->highSlot = 2;
        pg->freeSlot = 0;
        pg->freeArea = uint16_t(freeArea);
        // Free bytes count the hole and the free area together. A hole of 17 gives 25, more than
        // the growth, and the resize must still fail.
        pg->freeBytes = uint16_t(c.hole + 8);
        pg->hole = 96;
        fsmHoleAt(page->pgp, 96)->size = uint16_t(c.hole);
        fsmHoleAt(page->pgp, 96)->next = 0;
        *entry(page, 1) = {fsmSlotOpen, 0x05, 32, 64};
        *entry(page, 2) = {0, 0x05, uint16_t(yOffset), int16_t(freeArea - yOffset)};
        memset(page->pgp + 32, 0x5A, 64);
        // Without this pin, compaction could join the hole and the free area, and the cases
        // expected to fail might succeed.
        page->highPin = page->pgp + kPage;
        const std::vector<uint8_t> before(page->pgp, page->pgp + kPage);

        fsmHandle h = {0, 1, page, page->pgp + 32};
        const fsmResult r = fsmEnlargeInPlace(64 + int(d), &h);
        if (!c.used) {
            EXPECT_EQ(r, fsmNoRoomInPage);
            // A refused growth must not have touched a single byte of the page.
            EXPECT_EQ(std::vector<uint8_t>(page->pgp, page->pgp + kPage), before);
        } else {
            EXPECT_EQ(r, fsmOK);
            EXPECT_EQ(entry(page, 1)->offset, 32);
            EXPECT_EQ(entry(page, 1)->length, 80);
            EXPECT_EQ(pg->freeBytes, c.hole + 8 - d);
            if (c.hole == d) {
                // An empty hole list is marked by an offset at or beyond the page size, not by 0.
                EXPECT_GE(pg->hole, kPage);
            } else {
                // The rest of the hole starts 16 bytes further on, at 96 + 16. A hole of 24 leaves
                // one of 8 there.
                EXPECT_EQ(pg->hole, 112);
                EXPECT_EQ(fsmHoleAt(page->pgp, 112)->size, c.hole - d);
            }
            EXPECT_EQ(0, memcmp(page->pgp + 32, before.data() + 32, 64));  // content stays
        }
        // The hand-built page is unpinned and dropped before the next case asks for a page.
        page->highPin = page->pgp;
        page->pinCount = 0;
        fsmInvalidateBuffer(page);
    }
}

TEST_F(Resize, ResizeVarKeepsAn8152ByteObjectSmallAndTurnsAn8153ByteOneLarge) {
    fsmBC *page = newSmallPage();
    ASSERT_NE(page, nullptr);
    fsmHandle h = makeSlot(page, 100, 0x33);
    const int slot = h.slot;

    // fsmOK says the object stayed small, in the same slot and page. With no data given, the old
    // 100 bytes must survive.
    ASSERT_EQ(fsmResizeVar(nullptr, 8152, &h, 1, ws), fsmOK);
    EXPECT_EQ(h.slot, slot);
    EXPECT_EQ(h.pBc, page);
    EXPECT_EQ(entry(page, slot)->length, 8152);
    EXPECT_EQ(bytesOf(h, 100), std::vector<uint8_t>(100, 0x33));

    std::vector<uint8_t> data(8153);
    // The pattern repeats only every 256 bytes, so a copy shifted by a few bytes would show.
    for (size_t i = 0; i < data.size(); i++) data[i] = uint8_t(i * 13);
    // fsmEnd, not fsmOK, reports that the object became large. The handle then names slot 0 of
    // another kind of buffer.
    ASSERT_EQ(fsmResizeVar(data.data(), 8153, &h, 1, ws), fsmEnd);
    EXPECT_EQ(h.slot, 0);
    EXPECT_EQ(h.pBc->flag, fsmBufLarge);
    EXPECT_EQ(hdr(h.pBc)->flag & (fsmPgLarge | fsmPgOpen), fsmPgLarge | fsmPgOpen);
    EXPECT_EQ(fsmLgLength(h.pBc->pgp), 8153u);
    EXPECT_EQ(bytesOf(h, data.size()), data);
    EXPECT_EQ(ws->stats.objectsResized, 2u);
    // Turning large counts as a second resize but not as another open object.
    EXPECT_EQ(ws->stats.objectsOpen, 1u);
}

TEST_F(Resize, ResizeVarRefusesMovedBodiesAndTypeZero) {
    fsmBC *page = newSmallPage();
    ASSERT_NE(page, nullptr);
    fsmHandle plain = makeSlot(page, 24, 1, 0x00);
    fsmHandle moved = makeSlot(page, 24, 2);
    // Set by hand: the flag alone must cause the refusal, without a real redirected home.
    entry(page, moved.slot)->flag |= fsmSlotRedChild;
    signalled().clear();
    EXPECT_EQ(fsmResizeVar(nullptr, 48, &plain, 1, ws), fsmFailure);
    EXPECT_EQ(fsmResizeVar(nullptr, 48, &moved, 1, ws), fsmFailure);
    EXPECT_THAT(numbers(), ::testing::ElementsAre(fsmMsgResizeType0, fsmMsgResizeMoved));
    EXPECT_EQ(entry(page, plain.slot)->length, 24);
}

TEST_F(Resize, ResizeRedVarBeyondAPageMakesALargeMovedBodyUnderARedirectedHome) {
    fsmBC *page = newSmallPage();
    ASSERT_NE(page, nullptr);
    fsmHandle h1 = makeSlot(page, 100, 0x44);
    const int homeSlot = h1.slot;
    fsmHandle h2{};
    // h1 names the home and h2 receives the moved body.
    ASSERT_EQ(fsmResizeRedVar(9000, &h1, &h2), fsmOK);

    const fsmSlot *home = entry(page, homeSlot);
    EXPECT_EQ(home->flag & fsmSlotStateMask, fsmSlotRed);
    EXPECT_EQ(home->flag & fsmSlotOpen, 0);
    ASSERT_EQ(h2.slot, 0);
    // In a redirected home, the offset field holds the page number of the large body instead of a
    // place in the page, and the length is 0.
    EXPECT_EQ(home->offset, h2.pBc->lPage);
    EXPECT_EQ(home->length, 0);
    const fsmPG *lg = hdr(h2.pBc);
    EXPECT_EQ(lg->flag & (fsmPgLarge | fsmPgRedChild), fsmPgLarge | fsmPgRedChild);
    EXPECT_EQ(fsmLgLength(h2.pBc->pgp), 9000u);
    // The trailer lies inside the reserved bytes, which the runs hold.
    const uint32_t capacity = kPage / 2 + fsmLgRunList(h2.pBc->pgp)[0].pNum * kPage;
    EXPECT_EQ(lg->freeBytes, capacity - fsmRedBodySize(9000));
    uint16_t hp = 0, hs = 0;
    // The way back: from the moved body, slot 0 because it is large, to the page and slot of its
    // home.
    ASSERT_EQ(fsmParentSOID(h2.pBc, 0, &hp, &hs), fsmOK);
    EXPECT_EQ(hp, page->lPage);
    EXPECT_EQ(hs, homeSlot);
    EXPECT_EQ(bytesOf(h2, 100), std::vector<uint8_t>(100, 0x44));
    // The moved body refuses fsmResizeVar.
    signalled().clear();
    EXPECT_EQ(fsmResizeVar(nullptr, 9100, &h2, 1, ws), fsmFailure);
    EXPECT_THAT(numbers(), ::testing::ElementsAre(fsmMsgResizeMoved));
}

TEST_F(Resize, ShrinkThatFitsAtHomeBringsTheBodyHomeAndFreesTheMovedSlot) {
    fsmBC *page = newSmallPage();
    ASSERT_NE(page, nullptr);
    fsmHandle h1 = makeSlot(page, 100, 0x55);
    const int homeSlot = h1.slot;
    // Takes off the 32-byte header, the first body of 104, two slot entries and 64 bytes, so about
    // 64 stay free, far too few for 2000.
    fsmHandle filler = makeSlot(page, int(kPage) - 32 - 104 - 12 - 64, 0x66);
    ASSERT_NE(filler.pBc, nullptr);

    // No room at home: the body moves to a slot of another page.
    fsmHandle h2{};
    ASSERT_EQ(fsmResizeRedVar(2000, &h1, &h2), fsmOK);
    ASSERT_NE(h2.pBc, page);
    // A nonzero slot shows that 2000 bytes moved as a small body, not as a large one.
    ASSERT_NE(h2.slot, 0);
    fsmBC *away = h2.pBc;
    EXPECT_EQ(entry(away, h2.slot)->flag & fsmSlotStateMask, fsmSlotRedChild);
    EXPECT_EQ(entry(page, homeSlot)->flag & fsmSlotStateMask, fsmSlotRed);
    EXPECT_EQ(bytesOf(h2, 100), std::vector<uint8_t>(100, 0x55));
    uint16_t hp = 0, hs = 0;
    ASSERT_EQ(fsmParentSOID(away, h2.slot, &hp, &hs), fsmOK);
    EXPECT_EQ(hp, page->lPage);
    EXPECT_EQ(hs, homeSlot);

    // Room comes back at home; shrinking brings the body home.
    ASSERT_EQ(fsmDeleteSlot(page, filler.slot), fsmOK);
    // Kept now, because the shrink may release that page and its buffer can no longer be asked.
    const uint32_t awayPage = away->lPage;
    fsmHandle back{}, old{};
    back = h2;
    // Here the roles turn round: the first handle names the moved body and the second receives the
    // home.
    const fsmResult r = fsmResizeRedVar(80, &back, &old);
    EXPECT_TRUE(r == fsmOK || r == fsmNotFound) << r;
    EXPECT_EQ(old.pBc, page);
    EXPECT_EQ(old.slot, homeSlot);
    const fsmSlot *home = entry(page, homeSlot);
    EXPECT_EQ(home->flag & fsmSlotStateMask, fsmSlotNormal);
    EXPECT_EQ(home->flag & fsmSlotOpen, fsmSlotOpen);
    EXPECT_EQ(home->length, 80);
    EXPECT_EQ(bytesOf(old, 80), std::vector<uint8_t>(80, 0x55));
    // The moved slot is gone: its page emptied and was released.
    EXPECT_EQ(r, fsmNotFound);
    // A map entry of 0 means the logical page no longer has a physical one.
    EXPECT_EQ(oc.pvmap->entries[awayPage], 0u);
    EXPECT_TRUE(check_sizes(page));
}

TEST_F(Resize, FullCompactionMakesRoomUnlessAPinnedBodyLiesInTheWay) {
    for (bool pinned : {false, true}) {
        SCOPED_TRACE(pinned);
        fsmBC *page = newSmallPage();
        ASSERT_NE(page, nullptr);
        fsmHandle a = makeSlot(page, 1000, 0x01);
        fsmHandle x = makeSlot(page, 1000, 0x02);
        fsmHandle b = makeSlot(page, 1000, 0x03);
        // Leaves about 1000 bytes free after four slot entries. Once a and b are deleted, x needs
        // 1500 more, but the hole after it and the free area have about 1000 each. Only moving the
        // bodies together makes enough room.
        makeSlot(page, int(kPage) - 32 - 3000 - 24 - 1000, 0x04);
        // Holes at a and b; the free area is small and holds no growth.
        const fsmSlot ea = *entry(page, a.slot);
        ASSERT_EQ(fsmDeleteSlot(page, a.slot), fsmOK);
        ASSERT_EQ(fsmDeleteSlot(page, b.slot), fsmOK);
        (void)ea;
        // A high pin 100 bytes before the page end lies above every body, so none may move. At the
        // page start it holds nothing back.
        page->highPin = pinned ? page->pgp + kPage - 100 : page->pgp;
        const unsigned before = entry(page, x.slot)->offset;
        const fsmResult r = fsmEnlargeInPlace(2500, &x);
        if (pinned) {
            EXPECT_EQ(r, fsmNoRoomInPage);
            EXPECT_EQ(entry(page, x.slot)->offset, before);
            EXPECT_EQ(entry(page, x.slot)->length, 1000);
        } else {
            ASSERT_EQ(r, fsmOK);
            EXPECT_EQ(entry(page, x.slot)->length, 2500);
            // Compaction may move the body, so the call must also refresh the pointer in the
            // handle.
            EXPECT_EQ(x.pObject, page->pgp + entry(page, x.slot)->offset);
            EXPECT_EQ(bytesOf(x, 1000), std::vector<uint8_t>(1000, 0x02));
            EXPECT_TRUE(check_sizes(page));
        }
        // Takes the artificial pin away before the page is used or cleaned up again.
        page->highPin = page->pgp;
    }
}

}  // namespace
