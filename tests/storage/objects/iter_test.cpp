// Container scans: order in both directions, gaps in the page map, moved
// objects seen once at their home slot, kinds that never appear, open
// marks, deleted types in update scans; and the end of an index scan.
#include <algorithm>
#include <cstring>
#include <vector>

#include "obj_fixture.h"
#include "index/fim_rec.h"
#include "storage/objects/fsm_iter.h"
#include "storage/objects/fsm_resize.h"

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace objtest {
namespace {

// Walks containers with fsmNextObj and compares the page and slot pairs it visits with the places
// where objects were created. Scan::scan runs one whole scan, with the cursor and its buffer
// carrying the position from call to call, and closes what the scan opened. Most tests create
// objects, close them and then scan, because an object that is still open is answered differently
// by a reading scan. The last test covers the end mark of an index scan.
struct Seen {
    uint16_t page, slot;
    bool operator==(const Seen &o) const { return page == o.page && slot == o.slot; }
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Seen.
// Failures then print "2:5" instead of raw bytes.
void PrintTo(const Seen &s, std::ostream *os) { *os << s.page << ":" << s.slot; }

class Scan : public ObjSession {
protected:
    // Every position a scan visits, closing what it opens.
    std::vector<Seen> scan(int direction, int mode = fsmScanFind, fsmTypeTest test = nullptr,
                           uint32_t wanted = 0, std::vector<fsmHandle> *handles = nullptr,
                           fsmDeletedTypeTest deleted = nullptr,
                           fsmDeleteCallback callback = nullptr) {
        std::vector<Seen> seen;
        // Page and slot 0 name no object; the first call, with start set, picks the first position
        // for the direction.
        fsmOID cursor{kDb, kOc, 0, 0};
        fsmBC *cursorBuf = nullptr;
        // start is 1 for the first call only. The cursor and its buffer are declared outside the
        // loop because later calls continue from them.
        for (int start = 1;; start = 0) {
            // A new handle each round makes the null check at the end of the scan speak of that
            // call, not of an earlier object.
            fsmHandle h{};
            int open = 0;
            const fsmResult r = fsmNextObj(mode, &h, test, deleted, callback, wanted, &cursorBuf,
                                           &open, &cursor, direction, start, ws);
            if (r == fsmEnd) {
                EXPECT_EQ(h.pBc, nullptr);
                break;
            }
            // fsmNotFound still counts as a visited position: it is the answer for an object that
            // is already open. Any other result ends the loop, which might otherwise never reach
            // fsmEnd.
            EXPECT_TRUE(r == fsmOK || r == fsmNotFound) << r;
            if (r != fsmOK && r != fsmNotFound) break;
            seen.push_back({cursor.page, cursor.slot});
            // The copy is taken before the close, so callers may look at its buffer and slot
            // afterwards but no longer hold a pin through it.
            if (handles != nullptr) handles->push_back(h);
            // Find mode leaves nothing open, and an object answered with fsmNotFound was opened by
            // someone else, so neither may be closed here.
            if (mode != fsmScanFind && r == fsmOK) {
                EXPECT_EQ(fsmCloseVar(&h, 1, ws), fsmOK);
            }
        }
        return seen;
    }
};

TEST_F(Scan, ForwardAndBackwardOrder) {
    // Pages 1 and 2 with three objects each, made with sequential pages.
    std::vector<Seen> expected;
    for (int p = 0; p < 2; p++) {
        for (int s = 0; s < 3; s++) {
            fsmHandle h{};
            std::vector<uint8_t> d(3000, 1);
            // The first object of each group of three asks for sequential placement; the other two
            // are placed near the page used last.
            const int seq = s == 0 ? 1 : 0;
            ASSERT_EQ(fsmCreateVar(1, d.data(), 3000, &h, dbOc(),
                                   near(uint16_t(p == 0 ? 0 : expected.back().page), 1), seq, 1,
                                   ws),
                      fsmOK);
            // The place is read from the handle instead of being assumed, since three bodies of
            // 3000 bytes (9000) do not fit one page of 8192.
            expected.push_back({uint16_t(h.pBc->lPage), h.slot});
            ASSERT_EQ(fsmCloseVar(&h, 1, ws), fsmOK);
        }
    }
    std::vector<Seen> sorted = expected;
    // Page first, then slot: this is the order a forward scan must give, whatever order the
    // objects were created in.
    std::sort(sorted.begin(), sorted.end(), [](const Seen &a, const Seen &b) {
        return a.page != b.page ? a.page < b.page : a.slot < b.slot;
    });
    EXPECT_THAT(scan(fsmScanForward), ElementsAreArray(sorted));
    std::vector<Seen> reversed(sorted.rbegin(), sorted.rend());
    // Backward from the start: the last page first, its highest slot first.
    EXPECT_THAT(scan(fsmScanBackward), ElementsAreArray(reversed));
    EXPECT_TRUE(signalled().empty());
}

TEST_F(Scan, MapGapsAreSkippedWithoutFetches) {
    fsmHandle a = create(100);
    ASSERT_EQ(fsmCloseVar(&a, 1, ws), fsmOK);
    const uint16_t first = uint16_t(a.pBc->lPage);
    // Three logical pages without physical pages after it, then a fresh
    // page beyond them: a fetch of a gap page would signal (4519).
    oc->pvmap->lPages = uint16_t(first + 3);
    fsmHandle b{};
    std::vector<uint8_t> d(100, 2);
    ASSERT_EQ(fsmCreateVar(1, d.data(), 100, &b, dbOc(), near(uint16_t(first + 4), 1), 1, 1, ws),
              fsmOK);
    const uint16_t second = uint16_t(b.pBc->lPage);
    // The test needs the second object beyond the three gaps. With the first on page 1, pages 2 to
    // 4 are the gaps and the second must be on page 5 or later.
    ASSERT_GT(second, first + 3);
    ASSERT_EQ(fsmCloseVar(&b, 1, ws), fsmOK);
    for (uint16_t l = uint16_t(first + 1); l <= first + 3; l++)
        ASSERT_EQ(oc->pvmap->entries[l], 0u);
    // A backward scan begins at the highest logical page, so it meets these two gaps before any
    // object.
    oc->pvmap->lPages = uint16_t(second + 2);  // and two more at the end

    EXPECT_THAT(scan(fsmScanForward), ElementsAre(Seen{first, a.slot}, Seen{second, b.slot}));
    EXPECT_THAT(scan(fsmScanBackward), ElementsAre(Seen{second, b.slot}, Seen{first, a.slot}));
    EXPECT_TRUE(signalled().empty());
}

TEST_F(Scan, MovedObjectAppearsOnceAtItsHomeSlotWithTheMovedBody) {
    fsmHandle obj = create(1000, 0x33);
    const fsmOID home = oidOf(obj);
    std::vector<fsmHandle> fill;
    // Seven bodies of 1000 bytes fill 7000 of the 8192 bytes. Growing one to 3000 would need 9000,
    // so the resize has to move it to another page.
    for (int i = 0; i < 6; i++) fill.push_back(create(1000, 0x40, 1, home.page, 1));
    fsmHandle moved = obj;
    ASSERT_EQ(fsmResizeRedVar(3000, &obj, &moved), fsmOK);
    ASSERT_EQ(fsmCloseVar(&moved, 1, ws), fsmOK);
    for (fsmHandle &h : fill) ASSERT_EQ(fsmCloseVar(&h, 1, ws), fsmOK);

    std::vector<fsmHandle> handles;
    const std::vector<Seen> seen = scan(fsmScanForward, fsmScanRead, nullptr, 0, &handles);
    // The object and its six neighbours; a moved body counted at both of its places would make
    // eight.
    ASSERT_EQ(seen.size(), 7u);
    int homeHits = 0;
    for (size_t i = 0; i < seen.size(); i++) {
        EXPECT_EQ(seen[i].page, home.page);  // never the moved body's page
        if (seen[i].slot == home.slot) {
            homeHits++;
            // The cursor names the home slot while the handle leads to the moved body, so a caller
            // reads the data without knowing about the move.
            EXPECT_EQ(handles[i].pBc->lPage, moved.pBc->lPage);
            EXPECT_EQ(handles[i].slot, moved.slot);
        }
    }
    EXPECT_EQ(homeHits, 1);
    // Every open, including the scan's own, has been matched by a close, so the page of the moved
    // body must hold no pin.
    EXPECT_EQ(moved.pBc->pinCount, 0);
    EXPECT_TRUE(signalled().empty());
}

TEST_F(Scan, VarraysAndNamedObjectsNeverAppearAndTypeTestFilters) {
    // The fixture writes 1000 + fill into the first four bytes, so these objects have type words
    // 1001 to 1004. The last argument is the kind: the scan passes over 0x40 and 0xC0.
    fsmHandle obj = create(64, 0x01, 0x00);
    fsmHandle varray = create(64, 0x02, 0x40);
    fsmHandle named = create(64, 0x03, 0xC0);
    fsmHandle other = create(64, 0x04, 0x00);
    for (fsmHandle *h : {&obj, &varray, &named, &other}) ASSERT_EQ(fsmCloseVar(h, 1, ws), fsmOK);
    EXPECT_THAT(scan(fsmScanForward), ElementsAre(Seen{uint16_t(obj.pBc->lPage), obj.slot},
                                                  Seen{uint16_t(other.pBc->lPage), other.slot}));
    // Only type 1004 (the type word of `other`) passes a test that accepts
    // nothing else.
    auto none = [](const void *, int, uint32_t, uint32_t) { return 0; };
    // The test function refuses every type, so the object can only come through because its type
    // word equals the wanted one.
    EXPECT_THAT(scan(fsmScanForward, fsmScanFind, none, 1004),
                ElementsAre(Seen{uint16_t(other.pBc->lPage), other.slot}));
}

TEST_F(Scan, OpenedObjectIsOpenAndPinnedAndOpenOneAnswers4001) {
    fsmHandle a = create(64);
    fsmHandle b = create(64);
    // Only the first object is closed; the second stays open so that the scan's next call runs
    // into it.
    ASSERT_EQ(fsmCloseVar(&a, 1, ws), fsmOK);
    fsmOID cursor{kDb, kOc, 0, 0};
    fsmBC *cursorBuf = nullptr;
    fsmHandle h{};
    // A value the call does not give back, so the 0 expected below must have been written by it.
    int open = -1;
    ASSERT_EQ(fsmNextObj(fsmScanRead, &h, nullptr, nullptr, nullptr, 0, &cursorBuf, &open, &cursor,
                         1, 1, ws),
              fsmOK);
    EXPECT_EQ(open, 0);
    EXPECT_EQ(h.slot, a.slot);
    EXPECT_TRUE(entry(h.pBc, h.slot)->flag & fsmSlotOpen);
    EXPECT_EQ(h.pBc->pinCount, 2);  // b's and the scan's open
    fsmHandle h2{};
    ASSERT_EQ(fsmNextObj(fsmScanRead, &h2, nullptr, nullptr, nullptr, 0, &cursorBuf, &open, &cursor,
                         1, 0, ws),
              fsmNotFound);
    // Although the result is fsmNotFound, the position is filled in and the open mark tells the
    // caller why the object was not opened.
    EXPECT_EQ(open, 1);
    EXPECT_EQ(h2.slot, b.slot);
    // The cursor moved past the open object, so the scan ends here instead of answering the same
    // slot again.
    EXPECT_EQ(fsmNextObj(fsmScanRead, &h2, nullptr, nullptr, nullptr, 0, &cursorBuf, &open, &cursor,
                         1, 0, ws),
              fsmEnd);
    // Closes the scan's open of the first object; the next line closes the second one's creation.
    // Both pins were on the same page, which must now have none.
    EXPECT_EQ(fsmCloseVar(&h, 1, ws), fsmOK);
    EXPECT_EQ(fsmCloseVar(&b, 1, ws), fsmOK);
    EXPECT_EQ(a.pBc->pinCount, 0);
}

// The callback is a plain function without a context argument, so it records here. A test has to
// clear the list before it scans.
std::vector<fsmHandle> gDeleted;
// Notes the handle before the object is deleted and turns the result into 1 for deleted, 0 for
// failed.
int deleteViaVar(fsmHandle *h) {
    gDeleted.push_back(*h);
    return fsmDeleteVar(h, 0) == fsmOK ? 1 : 0;
}

TEST_F(Scan, UpdateScanDeletesObjectsOfDeletedTypes) {
    fsmHandle keep = create(64, 0x01);
    fsmHandle drop = create(64, 0x02);
    const fsmOID dropOid = oidOf(drop);
    ASSERT_EQ(fsmCloseVar(&keep, 1, ws), fsmOK);
    ASSERT_EQ(fsmCloseVar(&drop, 1, ws), fsmOK);
    gDeleted.clear();
    // 1002 is the type word of the second object: 1000 + fill 2.
    auto deletedType = [](uint32_t type) { return type == 1002u ? 1 : 0; };
    // The deleted object is no visited position: the scan removes it through the callback and goes
    // on to the next one by itself.
    EXPECT_THAT(scan(fsmScanForward, fsmScanUpdate, nullptr, 0, nullptr, deletedType, deleteViaVar),
                ElementsAre(Seen{uint16_t(keep.pBc->lPage), keep.slot}));
    ASSERT_EQ(gDeleted.size(), 1u);
    uint32_t tw;
    EXPECT_EQ(fsmIsValid(&dropOid, &tw), fsmFailure);
    EXPECT_TRUE(signalled().empty());
}

TEST_F(Scan, ContainerNotOpen) {
    // The fixture opens container 2 only, so number 9 is not in the table.
    fsmOID cursor{kDb, 9, 0, 0};
    fsmBC *cursorBuf = nullptr;
    fsmHandle h{};
    int open;
    // At the start of a scan a container that is not open is no error: the call fails silently and
    // leaves fsmRetry as the status.
    EXPECT_EQ(fsmNextObj(0, &h, nullptr, nullptr, nullptr, 0, &cursorBuf, &open, &cursor, 1, 1, ws),
              fsmFailure);
    EXPECT_TRUE(signalled().empty());
    EXPECT_EQ(ws->lastStatus, fsmRetry);
    // The same call in the middle of a scan (start 0) is signalled.
    EXPECT_EQ(fsmNextObj(0, &h, nullptr, nullptr, nullptr, 0, &cursorBuf, &open, &cursor, 1, 0, ws),
              fsmFailure);
    EXPECT_THAT(numbers(), ElementsAre(fsmMsgOcNotOpen));
}

// An index scan whose end is marked in its iterator (the descriptor's
// leading flags word) ends at once, without asking the index manager (a
// descriptor without an index would be refused there with 2153).
TEST_F(Scan, AnIndexScanMarkedAtItsEndEndsWithoutTheIndex) {
    fimIndexDesc ended{};
    ended.scanFlags = fimICBAtEnd;
    fsmOID oid{};
    // Both the first call and a continuing one must honour the mark.
    EXPECT_EQ(fsmNextIObj(nullptr, nullptr, 0, &oid, &ended, 1), fsmEnd);
    EXPECT_EQ(fsmNextIObj(nullptr, nullptr, 0, &oid, &ended, 0), fsmEnd);
    EXPECT_TRUE(signalled().empty());
}

}  // namespace
}  // namespace objtest
