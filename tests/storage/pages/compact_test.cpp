// Page compaction and the page check: hand-built pages, the object
// manager's control blocks as stand-ins, and a property test of random
// create, resize and delete sequences.
#include <algorithm>
#include <cstring>
#include <list>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "slot_page.h"

using slotpage::Body;
using slotpage::FakeOCB;
using slotpage::FakeVCB;
using slotpage::HoleSpec;
using slotpage::SlotPage;

namespace {

class Compact : public SlotPage {
protected:
    std::vector<uint8_t> snapshot() const { return std::vector<uint8_t>(mem_, mem_ + kPs); }
    bool unchangedSince(const std::vector<uint8_t> &before) const {
        return memcmp(before.data(), mem_, kPs) == 0;
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> t;
        for (const auto &s : signalled()) t.push_back(s.text);
        return t;
    }
};

TEST_F(Compact, PageWithoutHoleIsLeftAsItIs) {
    // The bodies fill 32 to 56 without a gap, so none of the three routines has anything to pack.
    // Entries 4 and 5 stay too, although packing a page drops trailing free entries.
    build({{1, 32, 16}, {3, 48, 8}}, {}, 5, 56);
    freeEntry(2);
    freeEntry(4);
    freeEntry(5);  // trailing free entries stay too
    const auto image = snapshot();
    for (auto tidy : {fsmTidyPage, fsmTidyPageMin, fsmTidyPageEnd}) {
        EXPECT_EQ(tidy(&bc_), fsmOK);
        EXPECT_TRUE(unchangedSince(image));
    }
}

// Bodies above the first hole are packed in slot order; trailing free
// entries go, the free chain is rebuilt highest first, and the control
// blocks follow their bodies (a copied-out one keeps its copy).
TEST_F(Compact, WholePagePacksInSlotOrderAndFixesControlBlocks) {
    // Slot 3 lies below the first hole at 48 and stays. The 20 bytes of slot 1 occupy 24, so the
    // packed offsets are 48 for slot 1, 48 + 24 = 72 for slot 4, 80 for slot 6 and 88 for the free
    // area.
    build({{3, 32, 16}, {1, 64, 20}, {4, 96, 8}, {6, 104, 8}}, {{48, 16}, {88, 8}}, 8, 112);
    freeEntry(2);
    freeEntry(5);
    freeEntry(7);
    freeEntry(8);
    const unsigned before = freeBytes();
    uint64_t copy[2] = {};
    // Entry 4 starts 6 * 4 bytes before the page end with its flag. The copy's address is kept in
    // the body itself, so compaction must carry it along.
    mem_[kPs - 6 * 4] |= fsmCopiedOutMark;
    fsmSetCopyAddress(mem_ + 96, copy);
    FakeOCB *plain = openObject(1, 0);
    FakeOCB *copied = openObject(4);
    copied->h.pObject = copy;
    FakeOCB *owner = openObject(6);
    FakeVCB *varray = openVarray(6, owner);

    ASSERT_EQ(fsmTidyPage(&bc_), fsmOK);
    EXPECT_EQ(highSlot(), 6u);
    // Dropping entries 7 and 8 gives back two slot entries of 6 bytes. Packing itself adds
    // nothing, because hole bytes were already counted as free.
    EXPECT_EQ(freeBytes(), before + 12);
    EXPECT_EQ(hole(), kPs);
    EXPECT_EQ(slotOffset(3), 32u);
    EXPECT_EQ(slotOffset(1), 48u);
    EXPECT_EQ(slotOffset(4), 72u);
    EXPECT_EQ(slotOffset(6), 80u);
    EXPECT_EQ(freeArea(), 88u);
    // A free entry keeps the number of the next free one in its length field, so the chain runs 5,
    // 2, end.
    EXPECT_EQ(freeSlot(), 5u);
    EXPECT_EQ(slotLength(5), 2);
    EXPECT_EQ(slotLength(2), 0);
    EXPECT_EQ(mem_[48], 1);
    EXPECT_EQ(mem_[48 + 23], 1);
    EXPECT_EQ(plain->h.pObject, mem_ + 48);
    EXPECT_EQ(copied->h.pObject, static_cast<void *>(copy));
    EXPECT_EQ(fsmGetCopyAddress(mem_ + 72), static_cast<void *>(copy));
    EXPECT_EQ(owner->h.pObject, mem_ + 80);
    EXPECT_EQ(varray->h.pObject, mem_ + 80);
    EXPECT_TRUE(checked());

    fsmHandle h{};
    EXPECT_EQ(fsmCreateSlot(&bc_, 0, nullptr, 8, &h, 0, 0, ws), 5);
}

TEST_F(Compact, MinimalTidyingStopsAtTheFirstBodyInUse) {
    // The holes at 32, 64 and 88 each end where one body starts, so the outcome depends on which
    // of the bodies are in use.
    build({{1, 48, 16}, {2, 72, 16}, {3, 96, 8}}, {{32, 16}, {64, 8}, {88, 8}}, 3, 104);
    FakeOCB *first = openObject(1);
    const auto image = snapshot();
    EXPECT_EQ(fsmTidyPageMin(&bc_), fsmOK);  // the first hole is followed by a body in use
    EXPECT_TRUE(unchangedSince(image));

    // Slot 1 closed; slot 2 pinned only by a varray whose owning object
    // (on slot 3) is in use.
    first->h.openCount = 0;
    // Empties the list of control blocks, so that slot 1 is now represented by a closed block
    // alone.
    bc_.pOCB = nullptr;
    FakeOCB *closed = openObject(1, 0);
    FakeOCB *holder = openObject(3, 1);
    openVarray(2, holder);
    // Slot 1 (48) is free to move; slot 2 (72) is pinned by the varray.
    ASSERT_EQ(fsmTidyPageMin(&bc_), fsmOK);
    EXPECT_EQ(slotOffset(1), 32u);
    EXPECT_EQ(slotOffset(2), 72u);
    EXPECT_EQ(slotOffset(3), 96u);
    EXPECT_EQ(closed->h.pObject, mem_ + 32);
    ASSERT_EQ(holes().size(), 2u);
    // Slot 1 slid down to 32; the 16 bytes it left at 48 join the 8-byte hole at 64 as one hole of
    // 24, which ends at the pinned body at 72.
    EXPECT_EQ(holes()[0].offset, 48u);
    EXPECT_EQ(holes()[0].size, 24u);
    EXPECT_EQ(holes()[1].offset, 88u);
    EXPECT_TRUE(checked());
}

TEST_F(Compact, TopTidyingWithNothingInUseIsTheWholePageTidying) {
    build({{1, 32, 16}, {2, 64, 8}, {4, 88, 30}}, {{48, 16}, {72, 16}}, 4, 120);
    freeEntry(3);
    std::vector<uint8_t> other = snapshot();
    ASSERT_EQ(fsmTidyPageEnd(&bc_), fsmOK);
    const std::vector<uint8_t> viaEnd = snapshot();
    // Puts the starting image back, so that both routines work on the same bytes and their results
    // can be compared over the whole page.
    memcpy(mem_, other.data(), kPs);
    ASSERT_EQ(fsmTidyPage(&bc_), fsmOK);
    EXPECT_TRUE(unchangedSince(viaEnd));
    EXPECT_EQ(hole(), kPs);
    EXPECT_TRUE(checked());
}

TEST_F(Compact, TopTidyingNeverMovesABodyInUse) {
    // Slot 2, ending at 80, will be the highest body in use. Packing starts above it: slot 3 drops
    // from 96 to 80 and the free area from 112 to 96, while the hole at 48 is left alone.
    build({{1, 32, 16}, {2, 64, 16}, {3, 96, 16}}, {{48, 16}, {80, 16}}, 3, 112);
    openObject(1);
    FakeOCB *middle = openObject(2);
    ASSERT_EQ(fsmTidyPageEnd(&bc_), fsmOK);
    EXPECT_EQ(slotOffset(1), 32u);
    EXPECT_EQ(slotOffset(2), 64u);
    EXPECT_EQ(middle->h.pObject, mem_ + 64);
    EXPECT_EQ(slotOffset(3), 80u);
    EXPECT_EQ(freeArea(), 96u);
    EXPECT_EQ(bc_.highPin, mem_ + 64);
    ASSERT_EQ(holes().size(), 1u);
    EXPECT_EQ(holes()[0].offset, 48u);
    EXPECT_TRUE(checked());

    // The highest body in use already ends at the free area: nothing to do.
    const auto image = snapshot();
    openObject(3);
    EXPECT_EQ(fsmTidyPageEnd(&bc_), fsmOK);
    EXPECT_TRUE(unchangedSince(image));
}

TEST_F(Compact, SubPageMovesTheTargetEvenInUseButRefusesToPassABodyInUse) {
    build({{1, 32, 16}, {2, 64, 16}, {3, 96, 16}}, {{48, 16}, {80, 16}}, 3, 112);
    FakeOCB *target = openObject(3);
    FakeOCB *blocker = openObject(2);
    const auto image = snapshot();
    // A refusal returns 0 and must leave the page untouched, because resize() in the random test
    // goes on to another way of growing after one.
    EXPECT_EQ(fsmTidySubPage(&bc_, 3), 0);
    EXPECT_TRUE(unchangedSince(image));

    blocker->h.openCount = 0;
    ASSERT_EQ(fsmTidySubPage(&bc_, 3), fsmOK);
    EXPECT_EQ(slotOffset(2), 48u);
    EXPECT_EQ(slotOffset(3), 64u);
    EXPECT_EQ(target->h.pObject, mem_ + 64);
    EXPECT_EQ(blocker->h.pObject, mem_ + 48);
    EXPECT_EQ(mem_[64], 3);
    EXPECT_EQ(hole(), kPs);  // the 32 freed bytes after the target are in no chain
    // Slot 3 now ends at 80 but the free area stays. The caller has to claim the bytes between, as
    // resize() does by growing the body into them and adding the rest as a hole.
    EXPECT_EQ(freeArea(), 112u);
}

TEST_F(Compact, RedirectedSlotsStayAndMovedBodiesKeepTheirTrailer) {
    // A redirected entry holds the numbers 9 and 2 in place of a body's offset and length. Taken
    // for a body it would lie inside the page header, so compaction must not move it.
    build({{1, 9, 2, fsmSlotRed}, {2, 48, 13, fsmSlotRedChild}}, {{32, 16}}, 2, 72);
    // Home page 9, slot 1, in the last 4 bytes of the 24-byte moved body.
    put16(48 + 20, 9);
    put16(48 + 22, 1);
    ASSERT_TRUE(checked());
    ASSERT_EQ(fsmTidyPage(&bc_), fsmOK);
    EXPECT_EQ(slotOffset(1), 9u);
    EXPECT_EQ(slotLength(1), 2);
    EXPECT_EQ(slotOffset(2), 32u);
    // 13 bytes plus the 4-byte trailer make 17, rounded up to 24, and the trailer takes the last
    // four, at 20. Moving just the object's 13 bytes would lose it.
    EXPECT_EQ(fsmRedTrailerOffset(13), 20u);
    EXPECT_EQ(get16(32 + 20), 9u);
    EXPECT_EQ(get16(32 + 22), 1u);
    EXPECT_EQ(freeArea(), 56u);
    EXPECT_TRUE(checked());
}

TEST_F(Compact, PageCheckReportsEachFault) {
    struct Case {
        const char *name;
        std::vector<Body> bodies;
        std::vector<HoleSpec> holes;
        unsigned freeAreaAt;
        int freeBytesDelta;
        std::vector<std::string> reports;
    };
    // The overlap trips two checks: the bodies total 32 bytes but span 24, from 32 to 56, so the
    // space sum fails as well. The untracked gap is bytes 48 to 56, which belong to no body and no
    // hole.
    const Case cases[] = {
        {"free area only", {{1, 32, 16}}, {}, 48, 0, {}},
        {"zero-size hole",
         {{1, 32, 16}, {2, 48, 16}},
         {{64, 0}},
         64,
         0,
         {"a hole at 64 has zero size\n"}},
        {"overlap",
         {{1, 32, 16}, {2, 40, 16}},
         {},
         56,
         0,
         {"Overlap error: an object at (32,16) and an object at (40, 16)\n",
          "Total space mismatch\n"}},
        {"free bytes", {{1, 32, 16}}, {}, 48, 8, {"Free space mismatch\n"}},
        {"untracked gap", {{1, 32, 16}, {2, 56, 8}}, {}, 64, 0, {"Total space mismatch\n"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        memset(mem_, 0, kPs);
        fsmFormatPageHdr(mem_, kPs, 23, 7, 1);
        build(c.bodies, c.holes, 2, c.freeAreaAt);
        // Offset 10 in the header is the free byte count; a delta of 0 writes back the value
        // already there.
        put16(10, unsigned(int(freeBytes()) + c.freeBytesDelta));
        signalled().clear();
        // The error total runs on from case to case, so the difference is compared.
        const int errorsBefore = sm_debug_total_errors;
        EXPECT_EQ(check_sizes(&bc_), c.reports.empty());
        ASSERT_EQ(signalled().size(), c.reports.size());
        for (size_t i = 0; i < c.reports.size(); ++i) {
            EXPECT_EQ(signalled()[i].number, fsmMsgInconsistent);
            EXPECT_NE(signalled()[i].text.find("Internal inconsistency: " + c.reports[i]),
                      std::string::npos)
                << signalled()[i].text;
        }
        EXPECT_EQ(sm_debug_total_errors - errorsBefore, int(c.reports.size()));
    }
}

TEST_F(Compact, PageCheckSurvivesALoopingHoleChain) {
    build({{1, 32, 16}, {2, 64, 16}}, {{48, 16}}, 2, 80);
    put16(50, 48);  // the hole names itself as the next one
    // Following the links without a bound would not come back from this page. Which fault gets
    // reported is left open; the check has to return and fail.
    EXPECT_FALSE(check_sizes(&bc_));
    EXPECT_FALSE(signalled().empty());
}

TEST_F(Compact, VerBcChecksSelectedPagesOnly) {
    joinContainer();
    bc_.lPage = 7;
    build({{1, 32, 16}}, {}, 1, 48);
    // The wrong count makes the check fail, so a report appears exactly when the page was really
    // checked.
    put16(10, freeBytes() + 8);  // damaged
    // -1 acts as a wildcard, while a number must match: 8 misses page 7, and database 3 misses
    // too. The last row shows checkAllPages overriding a selection that picks nothing in the first
    // row.
    const struct {
        int db, oc, page, all;
        bool checked;
    } cases[] = {
        {0, 0, 0, 0, false},   {-1, -1, 8, 0, false}, {-1, -1, 7, 0, true},
        {-1, -1, -1, 0, true}, {3, -1, -1, 0, false}, {0, 0, 0, 1, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.page);
        ws->verifyDb = c.db;
        ws->verifyOc = c.oc;
        ws->verifyPage = c.page;
        ws->checkAllPages = c.all;
        signalled().clear();
        testing::internal::CaptureStdout();
        fsmVerBc(&bc_);
        // The capture ends before the continue below, since a second one cannot start while the
        // first is running.
        const std::string out = testing::internal::GetCapturedStdout();
        if (!c.checked) {
            EXPECT_TRUE(signalled().empty());
            continue;
        }
        EXPECT_EQ(numbers(), (std::vector<uint32_t>{fsmMsgInconsistent, fsmMsgInternalDetected}));
        EXPECT_NE(out.find("highSlot = 1 | freeSlot = 0"), std::string::npos) << out;
    }
    // A page of no container is never checked.
    bc_.pOc = nullptr;
    signalled().clear();
    // checkAllPages is still 1 from the last row and the page is still damaged, so the silence
    // comes from the missing container.
    fsmVerBc(&bc_);
    EXPECT_TRUE(signalled().empty());
}

TEST_F(Compact, VerBcStopsInTheDebugErrorAtTheTargetVisit) {
    ws->verifyDb = ws->verifyOc = ws->verifyPage = 0;
    const int errors = sm_debug_total_errors;
    // Two visits ahead: the first call below stops one short of the target, the second reaches it.
    // The zero selection keeps ordinary page checks out of the error total.
    verbc_target_event = verbc_event_counter + 2;
    fsmVerBc(&bc_);
    EXPECT_EQ(sm_debug_total_errors, errors);
    fsmVerBc(&bc_);
    EXPECT_EQ(sm_debug_total_errors, errors + 1);
    verbc_target_event = 0;
}

// ---- Property test ---------------------------------------------------------------

// Random creates, resizes, deletes, opens and closes. After every step the
// page check is clean, every object keeps its bytes, every control block
// designates its body, and creation never moves a body in use. Resizing
// follows the in-place growth order of the resize code: extend at the free
// area, move to the free area, take the hole after the body, compact the
// bodies below it, or compact the whole page (whose control blocks the
// compaction itself must fix).
class CompactProperty : public SlotPage {
protected:
    // The test's own record of one slot. Length and seed are enough to reproduce the body's bytes,
    // so no copy is kept.
    struct Object {
        int length;
        uint8_t seed;
        FakeOCB *ocb;
    };

    fsmPG *pg() { return reinterpret_cast<fsmPG *>(mem_); }
    // Wraps modulo 256: seed 10 gives 10, 41, 72. Neighbouring bytes differ, so a body copied a
    // few bytes off is noticed.
    uint8_t byteOf(const Object &o, int i) const { return uint8_t(o.seed + i * 31); }
    void fill(unsigned slot, Object &o) {
        for (int i = 0; i < o.length; ++i) mem_[slotOffset(slot) + i] = byteOf(o, i);
    }
    // Rebuilds the list of control blocks from objects_, so that a deleted object's block is gone
    // before the next compaction. Blocks go in at the front, hence highest slot first.
    void relink() {
        FakeOCB *head = nullptr;
        for (auto &[slot, o] : objects_) {
            o.ocb->next = head;
            head = o.ocb;
        }
        bc_.pOCB = reinterpret_cast<fomOCB *>(head);
    }

    void create(std::mt19937 &rng) {
        const int length = 1 + int(rng() % (rng() % 4 == 0 ? 1500 : 120));
        // Offsets before the call, split by open count. Pinned ones must not change even if the
        // create fails, so they are compared before the result is looked at; loose ones may move,
        // and the moves are counted.
        std::map<unsigned, unsigned> pinned, loose;
        for (const auto &[slot, o] : objects_)
            (o.ocb->h.openCount != 0 ? pinned : loose)[slot] = slotOffset(slot);
        fsmHandle h{};
        const int s = fsmCreateSlot(&bc_, 0x40, nullptr, length, &h, rng() % 8 == 0, 0, ws);
        for (const auto &[slot, offset] : pinned) ASSERT_EQ(slotOffset(slot), offset);
        for (const auto &[slot, offset] : loose) movedByCreate_ += slotOffset(slot) != offset;
        if (s == 0) return;
        ASSERT_EQ(objects_.count(unsigned(s)), 0u);
        ocbStore_.emplace_back();
        Object o{length, uint8_t(rng()), &ocbStore_.back()};
        o.ocb->h.slot = uint16_t(s);
        o.ocb->h.pBc = &bc_;
        o.ocb->h.pObject = h.pObject;
        ASSERT_EQ(h.pObject, mem_ + slotOffset(unsigned(s)));
        objects_[unsigned(s)] = o;
        fill(unsigned(s), objects_[unsigned(s)]);
        relink();
    }

    void remove(unsigned slot) {
        ASSERT_EQ(fsmDeleteSlot(&bc_, int(slot)), fsmOK);
        objects_.erase(slot);
        relink();
    }

    // Moves the body of slot to a new offset, keeping its bytes.
    void placeAt(unsigned slot, unsigned offset, const std::vector<uint8_t> &bytes) {
        put16(kPs - 6 * slot + 2, offset);
        memcpy(mem_ + offset, bytes.data(), bytes.size());
        objects_[slot].ocb->h.pObject = mem_ + offset;
    }

    // Tries the ways of growing in turn and settles length, free bytes and pattern once at the
    // end. If no way fits, page and record stay as they were.
    void resize(unsigned slot, int length) {
        Object &o = objects_[slot];
        const unsigned off = slotOffset(slot);
        const unsigned e = fsmBodySize(o.length), b = fsmBodySize(length);
        std::vector<uint8_t> bytes(mem_ + off, mem_ + off + o.length);
        // Also covers growth within the same rounding: from 13 to 16 bytes the body size stays 16
        // and just the length changes.
        if (b <= e) {
            put16(kPs - 6 * slot + 4, unsigned(length));
            if (b < e) {
                fsmAddHole(pg(), kPs, off + b, e - b);
                pg()->freeBytes = uint16_t(pg()->freeBytes + (e - b));
            }
            o.length = length;
            fill(slot, o);
            return;
        }
        const unsigned d = b - e;
        const int gap = fsmFreeAreaSize(kPs, pg());
        bool done = false;
        if (off + e == pg()->freeArea && gap >= int(d)) {
            pg()->freeArea = uint16_t(pg()->freeArea + d);
            done = true;
        } else if (gap >= int(b)) {
            // The old body becomes a hole of e bytes and the new one takes b from the free area,
            // so free bytes fall by d, the same as for growth in place.
            fsmAddHole(pg(), kPs, off, e);
            const unsigned to = pg()->freeArea;
            pg()->freeArea = uint16_t(to + b);
            placeAt(slot, to, bytes);
            done = true;
        } else {
            unsigned prev = 0, at = pg()->hole;
            while (at != 0 && at < kPs && at < off + e) {
                prev = at;
                at = get16(at + 2);
            }
            const unsigned size = at != 0 && at < kPs ? get16(at) : 0;
            // The hole must touch the body's end and either be used up or leave at least 4 bytes,
            // enough for the size and next link that a hole stores.
            if (at == off + e && (size == d || size >= d + 4)) {
                fsmAllocHole(pg(), kPs, prev, at, d);
                done = true;
            }
        }
        if (!done) {
            // Sums the holes below the body, which is how far it slides down when the bodies below
            // it are packed.
            unsigned pre = 0;
            for (unsigned at = pg()->hole; at != 0 && at < kPs && at < off; at = get16(at + 2))
                pre += get16(at);
            if ((pre == d || pre >= d + 4) && pre != 0) {
                const int r = fsmTidySubPage(&bc_, int(slot));
                if (r == fsmOK) {
                    ++subPageMoves_;
                    const unsigned now = slotOffset(slot);
                    ASSERT_EQ(o.ocb->h.pObject, mem_ + now);
                    // The freed bytes now follow the body. With the body at 64 growing from 16 to
                    // 24 and pre at 32, the hole starts at 88 and has 32 - 8 = 24 bytes.
                    if (pre != d) fsmAddHole(pg(), kPs, now + b, pre - d);
                    done = true;
                }
            }
        }
        // Once the page is packed, the free bytes plus the old body's e make at least d + e = b.
        // The old body is turned into a hole first, so that compaction does not carry it along;
        // its bytes were saved above.
        if (!done && pg()->freeBytes >= d) {
            put16(kPs - 6 * slot + 4, 0);
            fsmAddHole(pg(), kPs, off, e);
            ASSERT_EQ(fsmTidyPage(&bc_), fsmOK);
            ++wholePageTidies_;
            const unsigned to = pg()->freeArea;
            ASSERT_GE(fsmFreeAreaSize(kPs, pg()), int(b));
            pg()->freeArea = uint16_t(to + b);
            placeAt(slot, to, bytes);
            done = true;
        }
        if (!done) return;
        put16(kPs - 6 * slot + 4, unsigned(length));
        pg()->freeBytes = uint16_t(pg()->freeBytes - d);
        o.length = length;
        fill(slot, o);
    }

    void verify(int step) {
        ASSERT_TRUE(check_sizes(&bc_)) << "step " << step;
        ASSERT_TRUE(signalled().empty()) << signalled()[0].text;
        for (const auto &[slot, o] : objects_) {
            const unsigned off = slotOffset(slot);
            ASSERT_EQ(slotLength(slot), o.length) << "slot " << slot;
            ASSERT_EQ(o.ocb->h.pObject, mem_ + off) << "slot " << slot << " step " << step;
            uint8_t expected[8192];
            for (int i = 0; i < o.length; ++i) expected[i] = byteOf(o, i);
            ASSERT_EQ(memcmp(mem_ + off, expected, size_t(o.length)), 0)
                << "slot " << slot << " step " << step;
        }
    }

    std::map<unsigned, Object> objects_;
    // A list, because its elements keep their addresses while more are added; objects_ and the
    // page's list point at them.
    std::list<FakeOCB> ocbStore_;
    // Not reset between seeds, as the totals are checked after the last one.
    int movedByCreate_ = 0, subPageMoves_ = 0, wholePageTidies_ = 0;
};

TEST_F(CompactProperty, RandomSequencesKeepThePageConsistent) {
    for (unsigned seed = 1; seed <= 60; ++seed) {
        SCOPED_TRACE(seed);
        memset(mem_, 0, kPs);
        fsmFormatPageHdr(mem_, kPs, 23, 7, 1);
        objects_.clear();
        ocbStore_.clear();
        // The blocks just cleared were on this list, so it must be emptied before the next call
        // that follows it.
        bc_.pOCB = nullptr;
        std::mt19937 rng(seed);
        for (int step = 0; step < 300; ++step) {
            // 0 to 3 create, 4 and 5 delete, 6 and 7 toggle the open count, 8 and 9 resize. An
            // empty page gets a create whatever the value, as there is no object to pick.
            const unsigned op = rng() % 10;
            if (op < 4 || objects_.empty()) {
                create(rng);
            } else {
                auto it = objects_.begin();
                std::advance(it, rng() % objects_.size());
                const unsigned slot = it->first;
                if (op < 6) {
                    remove(slot);
                } else if (op < 8) {
                    it->second.ocb->h.openCount = it->second.ocb->h.openCount ? 0 : 1;
                } else {
                    resize(slot, 1 + int(rng() % 400));
                }
            }
            // A failed ASSERT in a helper returns from that helper alone, so the test has to stop
            // itself before verify() runs on a broken record.
            if (HasFatalFailure()) return;
            verify(step);
            if (HasFatalFailure()) return;
        }
    }
    // The sequences reach every compaction path.
    EXPECT_GT(movedByCreate_, 0);
    // Without these totals, a change in the lengths or odds could leave a path unvisited while the
    // test still passed.
    EXPECT_GT(subPageMoves_, 0);
    EXPECT_GT(wholePageTidies_, 0);
}

}  // namespace
