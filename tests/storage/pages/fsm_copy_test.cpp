// Copy space and copied-out objects.
#include <cstring>
#include <vector>

#include "storage_fixture.h"
#include "storage/pages/fsm_copy.h"
#include "captured_output.h"

namespace {

// Exercises the allocator for copied-out objects and the marks that tie an object on a page to its
// copy. The allocator keeps a list of regions per slot size in ws->copyBins and enters the memory
// of a region in ws->ranges too, so the helpers walk both lists to show a region appearing in and
// leaving them together. CopiedOut adds a hand-built page, where marking an object out puts the
// address of its copy in place of its first bytes.
class Copy : public StorageSession {
protected:
    void SetUp() override {
        StorageSession::SetUp();
        ASSERT_EQ(fsmInit(0, 4, 0, 8192, 3, "fd"), fsmOK);
    }
    int regions(int bin) const {
        int n = 0;
        for (fsmCopyRegion *r = ws->copyBins[bin]; r != nullptr; r = r->next) ++n;
        return n;
    }
    // Sums the set bits of the slot bitmaps, one bit for each slot in use. An emptied last region
    // can stay in its bin, so regions() alone does not show that a block went back.
    int used(int bin) const {
        int n = 0;
        for (fsmCopyRegion *r = ws->copyBins[bin]; r != nullptr; r = r->next)
            for (uint32_t word : r->bitmap) n += __builtin_popcount(word);
        return n;
    }
    int copyRanges() const {
        int n = 0;
        for (fsmMemRange *r = ws->ranges; r != nullptr; r = r->next)
            n += r->location == fsmRangeCopySpace;
        return n;
    }
};

// Bin b has slots of 64 << b bytes and takes sizes strictly below that: 63 fits bin 0, while 64
// already needs bin 1. Bin 8 ends at 16383, and larger requests share bin 9.
TEST(CopyBins, RequestGoesToFirstBinLargerThanIt) {
    const struct {
        size_t size;
        int bin;
    } cases[] = {{0, 0},    {1, 0},    {63, 0},    {64, 1},    {127, 1},  {128, 2},
                 {1023, 4}, {1024, 5}, {16383, 8}, {16384, 9}, {20000, 9}};
    for (const auto &c : cases) EXPECT_EQ(fsmCopyBinOf(c.size), c.bin) << c.size;
}

TEST_F(Copy, SecondRegionOnThe129thAndReleaseOfTheFirst) {
    std::vector<void *> first;
    for (int i = 0; i < 128; ++i) first.push_back(fsmAllocateCopySpace(64));
    EXPECT_EQ(regions(1), 1);
    EXPECT_EQ(copyRanges(), 1);
    // A request of 64 bytes lies in bin 1, so neighbouring blocks are a full 128-byte slot apart.
    EXPECT_EQ(static_cast<uint8_t *>(first[1]) - static_cast<uint8_t *>(first[0]), 128);
    void *extra = fsmAllocateCopySpace(64);
    EXPECT_EQ(regions(1), 2);
    EXPECT_EQ(copyRanges(), 2);
    for (void *p : first) fsmDeallocateCopySpace(p, 64);
    EXPECT_EQ(regions(1), 1);
    EXPECT_EQ(copyRanges(), 1);
    EXPECT_EQ(ws->copyBins[1]->memory, extra);
    // The bin's last region stays when it empties, and the next block of the
    // bin comes from it without a new region.
    fsmDeallocateCopySpace(extra, 64);
    EXPECT_EQ(regions(1), 1);
    EXPECT_EQ(copyRanges(), 1);
    // 100 bytes also map to bin 1 (64 to 127), so the freed slot is found again although the size
    // differs.
    EXPECT_EQ(fsmAllocateCopySpace(100), extra);
    EXPECT_EQ(regions(1), 1);
    fsmDeallocateCopySpace(extra, 100);
    fsmReleaseCopySpace(ws);
    EXPECT_EQ(regions(1), 0);
    EXPECT_EQ(copyRanges(), 0);
}

TEST_F(Copy, LargeSlotBinsHoldFewerSlots) {
    // 2048 is not below 2048, so it skips bin 5 and takes a 4096-byte slot. 32 such slots make
    // 131072 bytes, the same as 64 slots of 2048 bytes in bin 5.
    for (int i = 0; i < 32; ++i) ASSERT_NE(fsmAllocateCopySpace(2048), nullptr);
    EXPECT_EQ(ws->copyBins[6]->slotCount, 32);  // 4096-byte slots
    EXPECT_EQ(regions(6), 1);
    fsmAllocateCopySpace(2048);
    EXPECT_EQ(regions(6), 2);
    ASSERT_NE(fsmAllocateCopySpace(2047), nullptr);
    EXPECT_EQ(ws->copyBins[5]->slotCount, 64);
    for (int i = 0; i < 63; ++i) fsmAllocateCopySpace(2047);
    EXPECT_EQ(regions(5), 1);
    fsmAllocateCopySpace(2047);
    EXPECT_EQ(regions(5), 2);
}

TEST_F(Copy, BigBlockGetsItsOwnRegion) {
    void *big = fsmAllocateCopySpace(20000);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(regions(9), 1);
    EXPECT_EQ(ws->copyBins[9]->slotCount, 1);
    EXPECT_EQ(copyRanges(), 1);
    // Reads the head of the list, so the newest range must be in front. Its length is the 20000
    // bytes asked for, not a rounded slot size.
    EXPECT_EQ(ws->ranges->end - ws->ranges->first, 20000);
    std::memset(big, 0xAB, 20000);
    fsmDeallocateCopySpace(big, 20000);
    // Unlike the last region of bin 1, this one leaves with its only block.
    EXPECT_EQ(regions(9), 0);
    EXPECT_EQ(copyRanges(), 0);
}

TEST_F(Copy, BlocksAreZeroFilledAndEightAligned) {
    auto *p = static_cast<uint8_t *>(fsmAllocateCopySpace(40));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
    // Dirties the slot first; otherwise the zeros found after the second allocation would prove
    // nothing about clearing.
    std::memset(p, 0xFF, 40);
    void *keep = fsmAllocateCopySpace(40);  // keeps the region alive
    fsmDeallocateCopySpace(p, 40);
    auto *q = static_cast<uint8_t *>(fsmAllocateCopySpace(40));
    EXPECT_EQ(q, p);
    // Checks all 64 bytes of the slot, not just the 40 requested.
    for (int i = 0; i < 64; ++i) EXPECT_EQ(q[i], 0) << i;
    fsmDeallocateCopySpace(keep, 40);
}

TEST_F(Copy, CopyAddressIsPointerWide) {
    // The address takes bytes 1 to 8, which leaves bytes 0 and 9 as guards against a write that is
    // too wide.
    alignas(8) uint8_t place[12] = {};
    // An address above 4 GiB survives the page round trip whole.
    void *high = reinterpret_cast<void *>(uintptr_t{0x7f12345678a8});
    fsmSetCopyAddress(place + 1, high);  // any alignment
    EXPECT_EQ(fsmGetCopyAddress(place + 1), high);
    EXPECT_EQ(place[0], 0);
    EXPECT_EQ(place[9], 0);
}

// A page buffer with one object in slot 1 at offset 32, length 5.
class CopiedOut : public Copy {
protected:
    void SetUp() override {
        Copy::SetUp();
        page.assign(8192, 0);
        bc.pgp = page.data();
        // Slot 1 is the last 6 bytes of the page: flag at 8186, type at 8187, offset at 8188 and
        // length at 8190.
        uint8_t *slot = page.data() + 8192 - 6;
        const uint16_t offset = 32, length = 5;
        std::memcpy(slot + 2, &offset, 2);
        std::memcpy(slot + 4, &length, 2);
        std::memcpy(page.data() + 32, "hello", 5);
        handle.slot = 1;
        handle.pBc = &bc;
        handle.pObject = page.data() + 32;
    }
    std::vector<uint8_t> page;
    fsmBC bc{};
    fsmHandle handle{};
};

TEST_F(CopiedOut, MarkOutAndBack) {
    void *copy = fsmAllocateCopySpace(16);
    fsmMarkCopiedOut(&handle, copy);
    EXPECT_EQ(handle.pObject, copy);
    EXPECT_EQ(page[8192 - 6] & 0x10, 0x10);
    EXPECT_EQ(fsmIsObjectCopiedOutP(&handle, ws), 0x10);
    // The 8-byte address overwrites "hello" and the three bytes after it, so an object needs 8
    // bytes of room on the page even when it is shorter.
    EXPECT_EQ(fsmGetCopyAddress(page.data() + 32), copy);
    EXPECT_EQ(fsmGetOnPageLocation(&handle), page.data() + 32);
    EXPECT_EQ(fsmMarkCopiedBack(&handle), page.data() + 32);
    EXPECT_EQ(fsmIsObjectCopiedOutP(&handle, ws), 0);
    EXPECT_EQ(handle.pObject, page.data() + 32);
    fsmDeallocateCopySpace(copy, 16);
}

TEST_F(CopiedOut, LargeObjectUsesThePageFlagAndHalfAPage) {
    // Slot 0 stands for a large object, which has no slot entry: its flag is byte 28 of the page
    // header and its data starts at 8192 / 2 = 4096.
    handle.slot = 0;
    void *copy = fsmAllocateCopySpace(16);
    fsmMarkCopiedOut(&handle, copy);
    EXPECT_EQ(page[28] & 0x10, 0x10);
    EXPECT_EQ(fsmGetCopyAddress(page.data() + 4096), copy);
    EXPECT_EQ(fsmGetOnPageLocation(&handle), page.data() + 4096);
    fsmMarkCopiedBack(&handle);
    EXPECT_EQ(page[28] & 0x10, 0);
    fsmDeallocateCopySpace(copy, 16);
}

TEST_F(CopiedOut, ResizeToFiveBytesTakesAnEightByteBlock) {
    auto *old = static_cast<char *>(fsmAllocateCopySpace(200));
    std::memcpy(old, "abcdefgh", 8);
    fsmMarkCopiedOut(&handle, old);
    ASSERT_EQ(fsmResizeCopyOutRegion(old, &bc, 1, 200, 5, &handle), fsmOK);
    auto *now = static_cast<char *>(handle.pObject);
    EXPECT_NE(now, old);
    EXPECT_EQ(std::memcmp(now, "abcde", 5), 0);
    EXPECT_EQ(now[5], 0);  // only 5 bytes copied; the rest is zero
    EXPECT_EQ(fsmGetCopyAddress(page.data() + 32), now);
    // 200 bytes came from bin 2 (128 to 255).
    EXPECT_EQ(used(2), 0);     // the 200-byte block went back
    EXPECT_EQ(regions(0), 1);  // an 8-byte block is a 64-byte slot
    fsmDeallocateCopySpace(now, 8);
}

TEST_F(Copy, PrintShowsBins) {
    void *p = fsmAllocateCopySpace(10);
    const std::string s = fvtest::captured(fsmPrintCopySpace);
    EXPECT_NE(s.find(
                  "bin = 0\n\tnum_chunks = 128\n\tused count = 1, free count = 127\n\tcount = 1\n"),
              std::string::npos);
    EXPECT_NE(s.find("bin = 9\n\tcount = 0\n"), std::string::npos);
    fsmDeallocateCopySpace(p, 10);
}

}  // namespace
