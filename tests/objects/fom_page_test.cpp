// The page callbacks: saving, discarding and aborting pages of active
// objects, availability, hold and unhold around a write, the page check;
// and the stored bytes of objects committed to a database file, read back
// by another process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdio>
#include <string>

#include "storage_commit.h"
#include "objmem_fixture.h"
#include "ocset_fixture.h"
#include "storage/objects/fsm_key.h"

namespace {

using namespace objmem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The two process initialisers run in this order while namespace-scope objects are initialised, so
// the tests find the process ready and need no call of their own.
const bool started = [] {
    fehProcessInit();
    fomProcessInit();
    return true;
}();

// Fixture for pages still in the buffer. Its helpers build objects in their stored form, so that a
// test can compare the page before an open with the page after a save, a hold or an abort.
class Pages : public ObjMem {
protected:
    // An object of class A with its varray of 3 int16 on the same page.
    fsmOID putA(int32_t i, uint16_t nearPage = 0) {
        // The stored varray takes 10 bytes: a 4-byte count of 3, then the int16 values 1, 2 and 3
        // at offsets 4, 6 and 8.
        std::vector<uint8_t> v(10, 0);
        put<uint32_t>(v, 0, 3);
        for (int k = 0; k < 3; ++k) put<int16_t>(v, 4 + 2 * k, int16_t(k + 1));
        // The varray is stored before the object because the object's varray word holds the page
        // and slot that this call gives out. One test also relies on the order: it expects the
        // varray in the slot just before the object's.
        const fsmOID varray = putSlot(fomVarrayKind, v, nearPage);
        std::vector<uint8_t> o(40, 0);
        put<uint32_t>(o, a23::typeWord, kTypeA);
        put<int32_t>(o, a23::i, i);
        put<uint16_t>(o, a23::v, varray.page);
        put<uint16_t>(o, a23::v + 2, varray.slot);
        return putSlot(0, o, varray.page);
    }
    // Uses EXPECT because a function that returns a value cannot contain ASSERT. After a failed
    // open the caller still gets the handle, so the failure shows here first and perhaps again
    // where the handle is used.
    fomHandle open(const fsmOID &oid, int mode) {
        fomHandle h = closed(oid);
        EXPECT_EQ(fomOpenObj(&h, uint8_t(mode), 0, om), fomSuccess);
        return h;
    }
};

// ---- Saving and discarding ---------------------------------------------------------------

TEST_F(Pages, SaveKindsConvertDiscardOrRefuse) {
    const fsmOID a = putA(11);
    fsmBC *b = bufferOf(a);
    // Taken before the first open, so these are the stored bytes with no copy address in them.
    // Both later comparisons depend on that.
    const std::vector<uint8_t> disk = pageBytes(a.page);

    EXPECT_EQ(fomSavePage(b, 5), fomFailure);
    EXPECT_THAT(numbers(), ElementsAre(fomMsgUnknownSaveKind));
    // The list of signalled errors accumulates. Without the clear, the next ElementsAre would see
    // this number as well as its own.
    signalled().clear();

    // Kind 1 (reuse) refuses an open object and changes nothing.
    fomHandle h = open(a, fomOpenRead);
    EXPECT_EQ(fomSavePage(b, fomSaveReuse), fomFailure);
    EXPECT_THAT(numbers(), ElementsAre(fomMsgOpenOnClosedPage));
    signalled().clear();
    EXPECT_EQ(b->pOCB, h.ocb);
    EXPECT_EQ(get<int32_t>(h.data, local(cls.a, aI)), 11);

    // Kind 2 on a clean page drops the blocks without converting: the page
    // keeps the copy's address, and is given up by its caller.
    b->updated = 0;
    // The updated flag decides the path here: it was set to 0 just above, so the save may throw
    // the copies away with nothing to write back.
    ASSERT_EQ(fomSavePage(b, fomSaveClose), fomSuccess);
    EXPECT_EQ(b->pOCB, nullptr);
    EXPECT_EQ(b->pVCB, nullptr);
    EXPECT_EQ(copyBlocksInUse(), 0);
    EXPECT_EQ(b->pinCount, 0);
    EXPECT_EQ(om->stats[fomStatObjectsClosed], 1u);
    // The bytes still differ from the stored form because the object's place was not converted
    // back. Such a page must not be used again as it stands.
    EXPECT_NE(pageBytes(a.page), disk);

    // Kind 2 on a changed page converts and closes, open objects included.
    b->pgp[0] = disk[0];
    // Puts the stored bytes back over the whole page. The save before this freed the copies but
    // left their address in the page, and the next open would otherwise meet it.
    std::copy(disk.begin(), disk.end(), b->pgp);
    h = open(a, fomOpenUpdate);
    // A copy of an open handle is opened once more, so the object is open twice when the page is
    // saved. The close has to undo both opens, not just one.
    fomHandle twice = h;
    ASSERT_EQ(fomOpenObj(&twice, fomOpenRead, 0, om), fomSuccess);
    ASSERT_EQ(fomOpenVar(fomVcbN(h.ocb, 1), om), fomSuccess);
    // Guards the premise of this part: with the flag at 0 the save would take the path tested
    // above and leave the page unconverted.
    ASSERT_NE(b->updated, 0);
    ASSERT_EQ(fomSavePage(b, fomSaveClose), fomSuccess);
    EXPECT_EQ(b->pOCB, nullptr);
    EXPECT_EQ(b->pinCount, 0);
    // The counters run on through the test: the earlier save left 1 here, so this save adds 2.
    EXPECT_EQ(om->stats[fomStatObjectsClosed], 3u);
    EXPECT_EQ(om->stats[fomStatMultipleCloses], 1u);
    // Converting to memory and back must give the same bytes for the whole page, not only for the
    // object's own slot.
    EXPECT_EQ(pageBytes(a.page), disk);
    EXPECT_EQ(copyBlocksInUse(), 0);
}

TEST_F(Pages, AvailabilityFollowsPinsAndVarraysOfOpenObjects) {
    // The varray on a page of its own: that page is pinned by nothing.
    std::vector<uint8_t> v(10, 0);
    // The last argument asks for a page of its own. The object gets another, so that pins and
    // blocks can be checked for each page separately.
    const fsmOID varray = putSlot(fomVarrayKind, v, 0, true);
    std::vector<uint8_t> o(40, 0);
    put<uint32_t>(o, a23::typeWord, kTypeA);
    put<uint16_t>(o, a23::v, varray.page);
    put<uint16_t>(o, a23::v + 2, varray.slot);
    const fsmOID a = putSlot(0, o, 0, true);
    fsmBC *objectPage = bufferOf(a), *varrayPage = bufferOf(varray);
    EXPECT_EQ(fomIsPageAvailable(objectPage), 1);
    fomHandle h = open(a, fomOpenRead);
    ASSERT_EQ(fomOpenVar(fomVcbN(h.ocb, 1), om), fomSuccess);
    EXPECT_EQ(fomIsPageAvailable(objectPage), 0);  // pinned
    // No pin protects this page, so a test of the pin count alone would call it free. It is the
    // open object that owns the varray which keeps it unavailable.
    EXPECT_EQ(varrayPage->pinCount, 0);
    EXPECT_EQ(fomIsPageAvailable(varrayPage), 0);  // a varray of an open object
    // Hot mode is set before the close. The object's block is still on its page afterwards, and
    // the last check of this test reads the varray's state through it.
    ASSERT_EQ(fomSetHotMode(), fomSuccess);
    ASSERT_EQ(fomCloseObj(&h, 0, om), fomSuccess);
    EXPECT_EQ(fomIsPageAvailable(objectPage), 1);
    EXPECT_EQ(fomIsPageAvailable(varrayPage), 1);
    // Reusing the varray's page shuts the varray down; the object stays.
    ASSERT_EQ(fomSavePage(varrayPage, fomSaveReuse), fomSuccess);
    EXPECT_EQ(varrayPage->pVCB, nullptr);
    // The block of the object outlives the varray's copy, so its varray entry must go back to the
    // not-open state and not keep naming a page that was given up.
    EXPECT_EQ(fomVcbN(objectPage->pOCB, 1)->handle.slot, fomVarrayNotOpen);
}

// Mixes stored objects opened for update and for read with two new ones, one of each class, so
// that the abort has to free object copies, varray copies and their blocks whatever way they came
// about.
TEST_F(Pages, AbortFreesEveryCopy) {
    const fsmOID a = putA(1), b = putA(2);
    fsmOID fresh[2];
    for (int k = 0; k < 2; ++k) {
        fomHandle n{};
        const fomHandle near = nearContainer();
        ASSERT_EQ(fomNewObj(k == 0 ? kTypeA : kTypeB, &near, &n, 0, 0, 0, nullptr), fomSuccess);
        fresh[k] = fomOCBOid(n.ocb);
        // A float64 varray of the new object of class B.
        if (k == 1) {
            // 48 bytes: 8 ahead of the elements, then five elements of 8 bytes.
            ASSERT_EQ(fomNewVar(fomVcbN(n.ocb, 1), 8 + 8 * 5, 0), fomSuccess);
        }
    }
    fomHandle ha = open(a, fomOpenUpdate);
    ASSERT_EQ(fomOpenVar(fomVcbN(ha.ocb, 1), om), fomSuccess);
    fomHandle hb = open(b, fomOpenRead);
    ASSERT_NE(hb.ocb, nullptr);
    // Without this check the final comparison with 0 would also pass if nothing had ever been
    // copied.
    ASSERT_GT(copyBlocksInUse(), 0);
    for (const fsmOID &oid : {a, b, fresh[0], fresh[1]}) {
        fsmBC *buffer = bufferOf(oid);
        // Several of the objects may share a page, and the abort of one clears the whole page.
        // Buffers with no blocks left are skipped, so no page is aborted twice.
        if (buffer->pOCB != nullptr || buffer->pVCB != nullptr) {
            ASSERT_EQ(fomAbortPage(buffer), fomSuccess);
        }
        EXPECT_EQ(buffer->pOCB, nullptr);
        EXPECT_EQ(buffer->pVCB, nullptr);
        EXPECT_EQ(buffer->pinCount, 0);
    }
    EXPECT_EQ(copyBlocksInUse(), 0);
}

// ---- Hold and unhold ------------------------------------------------------------------------

TEST_F(Pages, ALivePointerSurvivesHoldAndUnhold) {
    const fsmOID a = putA(5);
    fsmBC *b = bufferOf(a);
    const std::vector<uint8_t> disk = pageBytes(a.page);
    fomHandle h = open(a, fomOpenUpdate);
    fomVCB *varray = fomVcbN(h.ocb, 1);
    ASSERT_EQ(fomOpenVar(varray, om), fomSuccess);
    int target = 0;
    // Only the value of this address matters; it is never followed. A real stack address is a full
    // pointer-sized value, which the 4-byte stored field cannot always hold.
    const uintptr_t live = reinterpret_cast<uintptr_t>(&target);
    memcpy(static_cast<uint8_t *>(h.data) + local(cls.a, aP), &live, sizeof live);
    void *copy = h.data;
    // Remembered because the hold drops the pins to 0 and the unhold must bring back exactly this
    // number.
    const int pins = b->pinCount;

    ASSERT_EQ(fomHoldPage(b), fomSuccess);
    // Disk form for the write: word 0 the type number, the varray word its
    // {page, slot}, the pointer's low 4 bytes; the slots closed, unpinned.
    const uint8_t *place = static_cast<const uint8_t *>(fsmGetOnPageLocation(&h.ocb->handle));
    EXPECT_EQ(get<uint32_t>(place, a23::typeWord), kTypeA);
    EXPECT_EQ(get<uint16_t>(place, a23::v), a.page);
    // The page keeps only the low half of the 8-byte pointer. The full value therefore cannot come
    // back from the page, which is why the copy has to survive the hold.
    EXPECT_EQ(get<uint32_t>(place, a23::p), uint32_t(live));
    EXPECT_FALSE(entry(b, a.slot)->flag & fsmSlotOpen);
    EXPECT_EQ(b->pinCount, 0);
    EXPECT_EQ(fsmIsObjectCopiedOutP(&h.ocb->handle, ws), 0);

    ASSERT_EQ(fomUnholdPage(b, 1), fomSuccess);
    EXPECT_EQ(h.ocb->handle.pObject, copy);  // the same copy, not converted again
    EXPECT_EQ(get<uintptr_t>(copy, local(cls.a, aP)), live);
    // Word 0 differs between the two forms: the type number on the page, the class's vtable
    // pointer in the copy. The hold must not leave the type number in the copy.
    EXPECT_EQ(get<uintptr_t>(copy, 0), reinterpret_cast<uintptr_t>(vtableOf(kTypeA)));
    EXPECT_EQ(fomVcbN(h.ocb, 1), varray);
    // putA stores the varray immediately before the object on the same page, hence the slot one
    // lower.
    EXPECT_EQ(varray->handle.slot, a.slot - 1);
    EXPECT_EQ(get<uint32_t>(varray->handle.pObject, 0), 3u);
    EXPECT_TRUE(entry(b, a.slot)->flag & fsmSlotOpen);
    EXPECT_EQ(b->pinCount, pins);
    EXPECT_EQ(fomOCBMode(h.ocb), fomOpenUpdate);
    EXPECT_TRUE(numbers().empty());
    (void)disk;
}

// One page at most can be held at a time. The failed calls must leave the first hold as it was, so
// that it can still be released and the second page held after it.
TEST_F(Pages, ASecondHoldGives2571WithTheFirstPagesNumber) {
    const fsmOID a = putSlot(0, std::vector<uint8_t>(40, 0), 0, true);
    const fsmOID other = putSlot(0, std::vector<uint8_t>(40, 0), 0, true);
    fsmBC *first = bufferOf(a), *second = bufferOf(other);
    ASSERT_NE(first, second);
    ASSERT_EQ(fomHoldPage(first), fomSuccess);
    EXPECT_EQ(fomHoldPage(second), fomFailure);
    ASSERT_THAT(numbers(), ElementsAre(fomMsgPageNotUnheld));
    EXPECT_EQ(signalled()[0].text,
              "Object Manager: Page " + std::to_string(first->lPage) + " was not unheld");
    signalled().clear();
    // The second page was never held, so its unhold fails too, and the message gives the number of
    // the page that is.
    EXPECT_EQ(fomUnholdPage(second, 1), fomFailure);  // names the held page
    EXPECT_THAT(signalled()[0].text, HasSubstr(std::to_string(first->lPage)));
    EXPECT_EQ(fomUnholdPage(first, 1), fomSuccess);
    EXPECT_EQ(fomHoldPage(second), fomSuccess);
    EXPECT_EQ(fomUnholdPage(second, 3), fomSuccess);
}

// ---- Copies in the copy space ----------------------------------------------------------------

TEST_F(Pages, ACopyAddressAbove4GiBIsFoundAgain) {
    const fsmOID a = putA(9);
    fomHandle h = open(a, fomOpenRead);
    // Move the copy to memory above 4 GiB and keep its address at the
    // object's place, as copy space does.
    const size_t size = cls.a->local_size;
    // Without MAP_FIXED the address is only a hint and the system may choose another. The check
    // two lines down therefore asks only for an address above 4 GiB, which is all the test needs.
    void *high = mmap(reinterpret_cast<void *>(0x5A0000000000ull), 4096, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(high, MAP_FAILED);
    ASSERT_GT(reinterpret_cast<uintptr_t>(high), 0xFFFFFFFFull);
    void *copy = h.data;
    memcpy(high, copy, size);
    void *place = fsmGetOnPageLocation(&h.ocb->handle);
    // The address is kept twice, in the object's place on the page and in the handle of its block.
    // Both are changed together, since the page check treats a difference between them as an
    // error.
    fsmSetCopyAddress(place, high);
    h.ocb->handle.pObject = high;

    fomHandle again = closed(a);
    ASSERT_EQ(fomOpenObj(&again, fomOpenRead, 0, om), fomSuccess);
    // An address cut to 32 bits on its way into or out of the page would give another pointer
    // here, or a second copy.
    EXPECT_EQ(again.data, high);
    EXPECT_EQ(again.ocb, h.ocb);
    EXPECT_EQ(fsmObjAddress(bufferOf(a), a.slot), high);

    // Both records go back to the original copy before the memory is unmapped, so that the
    // fixture's clean-up does not meet an address that no longer exists.
    fsmSetCopyAddress(place, copy);
    h.ocb->handle.pObject = copy;
    munmap(high, 4096);
}

// ---- The page check ------------------------------------------------------------------------

TEST_F(Pages, TheCheckOfEveryPageReportsABlockAwayFromItsSlot) {
    const fsmOID a = putA(1);
    fomHandle h = open(a, fomOpenRead);
    fsmBC *b = bufferOf(a);
    om->checkAllPages = 1;
    EXPECT_EQ(fomCheckPage(b), fomSuccess);
    // The error count is a running total, so the test compares with its value before the fault and
    // not with 0.
    const int errors = om_debug_total_errors;
    void *copy = h.ocb->handle.pObject;
    // Moves the block's pointer 8 bytes away from the address the page holds, which is the
    // mismatch the check has to find.
    h.ocb->handle.pObject = static_cast<uint8_t *>(copy) + 8;
    testing::internal::CaptureStdout();
    EXPECT_EQ(fomCheckPage(b), fomFailure);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("OCB has offset"));
    EXPECT_EQ(om_debug_total_errors, errors + 1);
    EXPECT_THAT(numbers(), ElementsAre(fomMsgInternal));
    // Restored before the test ends, because closing or freeing the copy needs its true address.
    h.ocb->handle.pObject = copy;
    om->checkAllPages = 0;
}

// ---- Objects committed to a database file ---------------------------------------------------

class CommittedObjects : public OcSet {
protected:
    static constexpr uint32_t kOc = 6;

    // A failed ASSERT leaves only the function it stands in. The wrappers pass a failure on, so
    // that no later step runs on a fixture that is half built.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(OcSet::SetUp());
        ASSERT_NO_FATAL_FAILURE(makeCommitted(kOc));
        ASSERT_EQ(fsmOpenOc(kOc, fd, fsmOcUpdate), fsmOK);
        om = fomGetWS();
        ASSERT_NE(om, nullptr);
        cls = classes();
    }
    // The database number is in the low 16 bits and the container in the bits above: container 6
    // adds 0x60000.
    static uint32_t dbOc() { return kDb | (kOc << 16); }
    fsmOID putSlot(uint8_t type, const std::vector<uint8_t> &bytes, uint16_t nearPage = 0) {
        fsmHandle h{};
        EXPECT_EQ(fsmCreateVar(type, bytes.data(), int(bytes.size()), &h, dbOc(), nearPage, 0, 1,
                               ws),
                  fsmOK);
        fsmOID oid{};
        // The OID is taken while the handle is still open; the close follows.
        EXPECT_EQ(fsmHanFillOid(&h, &oid), fsmOK);
        EXPECT_EQ(fsmCloseVar(&h, 1, ws), fsmOK);
        return oid;
    }
    // Looks the logical page up in the container's page map and masks off the other bits of the
    // entry. Tests ask again after each commit and do not keep an earlier number.
    uint32_t physical(uint16_t lPage) { return rec(kOc)->pvmap->entries[lPage] & fsmVmapPageMask; }
    // The page as another process reads it from the file.
    std::vector<uint8_t> diskInChild(uint32_t page) {
        std::vector<uint8_t> seen;
        const std::string copyFile = dir.file("page.bin");
        // The child's memory is its own, so the page comes back through a file. It closes that
        // file before _exit, which does not flush stdio buffers.
        const fvtest::ChildResult child = fvtest::runInChild([&] {
            std::vector<uint8_t> p = disk(page);
            FILE *out = fopen(copyFile.c_str(), "wb");
            if (out == nullptr || fwrite(p.data(), 1, p.size(), out) != p.size()) _exit(1);
            fclose(out);
            _exit(0);
        });
        EXPECT_TRUE(child.exited && child.exitStatus == 0);
        FILE *in = fopen(copyFile.c_str(), "rb");
        if (in == nullptr) return seen;
        seen.resize(pageSize);
        // A short read gives an empty vector, the same as a file that cannot be opened. Callers
        // check the size before they index into the result.
        if (fread(seen.data(), 1, seen.size(), in) != seen.size()) seen.clear();
        fclose(in);
        return seen;
    }
    static fomHandle closed(const fsmOID &oid) {
        fomHandle h{};
        h.kind = fomHandleClosed;
        h.oid = oid;
        return h;
    }
    // Offset in the memory form of the class, as opposed to the a23 and b23 constants, which are
    // offsets in the stored form.
    static size_t local(const ftmEntry *e, int index) { return e->aligns[index].offset; }
    fomSessionData *om = nullptr;
    Classes cls{};
};

TEST_F(CommittedObjects, ObjectsOpenedForUpdateAndUnchangedCommitToTheSameBytes) {
    // The fixture: a varray, an association array and an object of class
    // A naming both, and an object of class B, on one page.
    std::vector<uint8_t> v(10, 0);
    put<uint32_t>(v, 0, 3);
    put<int16_t>(v, 4, -1);
    put<int16_t>(v, 6, 2);
    put<int16_t>(v, 8, -3);
    const fsmOID varray = putSlot(fomVarrayKind, v);
    // 44 bytes: two 4-byte words, then three entries of 12. The first word is the 2 entries in
    // use, at offsets 8 and 20; the third entry stays zero.
    std::vector<uint8_t> assocs(8 + 3 * 12, 0);
    put<uint32_t>(assocs, 0, 2);
    put<uint32_t>(assocs, 4, 3);
    put<uint32_t>(assocs, 8, kOneWay);
    put<uint16_t>(assocs, 12, 7);
    put<uint32_t>(assocs, 20, kAssoc);
    put<uint16_t>(assocs, 24, 8);
    const fsmOID array = putSlot(fomVarrayKind, assocs, varray.page);
    std::vector<uint8_t> a(40, 0);
    put<uint32_t>(a, a23::typeWord, kTypeA);
    put<uint16_t>(a, a23::assocs, array.page);
    put<uint16_t>(a, a23::assocs + 2, array.slot);
    put<int16_t>(a, a23::s, 300);
    // Does not fit in 16 bits, so a conversion that took the wrong width would change it.
    put<int32_t>(a, a23::i, -70000);
    put<int64_t>(a, a23::l, -5);
    put<double>(a, a23::d, 0.5);
    // Four different bytes, so that a swapped or shifted byte shows in the comparison.
    put<uint32_t>(a, a23::p, 0x01020304);
    put<uint16_t>(a, a23::v, varray.page);
    put<uint16_t>(a, a23::v + 2, varray.slot);
    const fsmOID objectA = putSlot(0, a, varray.page);
    std::vector<uint8_t> bBytes(40, 0);
    put<uint32_t>(bBytes, 0, kTypeB);
    bBytes[b23::c] = 0x7F;
    put<double>(bBytes, b23::d, -2.0);
    put<int16_t>(bBytes, b23::arr + 4, 6);
    const fsmOID objectB = putSlot(0, bBytes, varray.page);
    // The comparison covers a single page, so the test makes sense only if all four slots landed
    // on it.
    ASSERT_EQ(objectA.page, varray.page);
    ASSERT_EQ(objectB.page, varray.page);
    ASSERT_EQ(fvtest::commitStorage(), fsmOK);
    // The reference is read back after a first commit, so both sides of the comparison have been
    // through the same write path.
    const std::vector<uint8_t> fixture = disk(physical(varray.page));
    ASSERT_EQ(fixture[0], 23);

    begin();
    ASSERT_EQ(fsmOpenOc(kOc, fd, fsmOcUpdate), fsmOK);
    fomHandle ha = closed(objectA), hb = closed(objectB);
    // Opening for update is the only thing done to the objects. No value is assigned, so any byte
    // that differs later comes from the conversion.
    ASSERT_EQ(fomOpenObj(&ha, fomOpenUpdate, 0, om), fomSuccess);
    ASSERT_EQ(fomOpenObj(&hb, fomOpenUpdate, 0, om), fomSuccess);
    ASSERT_EQ(fomOpenVar(fomVcbN(ha.ocb, 0), om), fomSuccess);
    ASSERT_EQ(fomOpenVar(fomVcbN(ha.ocb, 1), om), fomSuccess);
    // Reads through the copies to prove that the objects really were converted to memory form;
    // otherwise equal bytes at the end would show nothing.
    EXPECT_EQ(get<int32_t>(ha.data, local(cls.a, aI)), -70000);
    EXPECT_EQ(get<double>(hb.data, local(cls.b, bD)), -2.0);
    // Committed while open: the commit shuts the page down.
    ASSERT_EQ(fvtest::commitStorage(), fsmOK);
    // Asked for anew, since the commit may have put the logical page at another physical one.
    const uint32_t written = physical(varray.page);
    EXPECT_NE(written, 0u);
    const std::vector<uint8_t> seen = diskInChild(written);
    ASSERT_EQ(seen.size(), fixture.size());
    for (size_t k = 0; k < seen.size(); ++k) ASSERT_EQ(seen[k], fixture[k]) << "byte " << k;
    EXPECT_EQ(copySpaceBlocksInUse(ws), 0);
}

TEST_F(CommittedObjects, NewObjectsAreStoredInTheType23Layout) {
    // Page and slot are 0: the handle names only the database and container where the new objects
    // go.
    const fomHandle near = closed(fsmOID{kDb, uint16_t(kOc), 0, 0});
    fomHandle ha{}, hb{};
    ASSERT_EQ(fomNewObj(kTypeA, &near, &ha, 0, 0, 0, nullptr), fomSuccess);
    ASSERT_EQ(fomNewObj(kTypeB, &near, &hb, 0, 0, 0, nullptr), fomSuccess);
    uint8_t *ma = static_cast<uint8_t *>(ha.data), *mb = static_cast<uint8_t *>(hb.data);
    int target = 0;
    const uintptr_t live = reinterpret_cast<uintptr_t>(&target);
    const int16_t s = -2;
    const int32_t i = 123456;
    // Needs more than 32 bits, so a loss of the upper half would show.
    const int64_t l = int64_t(1) << 40;
    const double d = 1.5;
    memcpy(ma + local(cls.a, aS), &s, 2);
    memcpy(ma + local(cls.a, aI), &i, 4);
    memcpy(ma + local(cls.a, aL), &l, 8);
    memcpy(ma + local(cls.a, aD), &d, 8);
    memcpy(ma + local(cls.a, aP), &live, 8);
    fomVCB *v = fomVcbN(ha.ocb, 1);
    uint32_t storedSize = 0, memSize = 0;
    // Works out both sizes for 3 elements, since the stored and the memory form may differ. The
    // stored size comes to 4 + 3 * 2 = 10, which the slot length confirms below.
    fomVarraySizesFor(v, 3, &storedSize, &memSize);
    ASSERT_EQ(fomNewVar(v, storedSize, memSize), fomSuccess);
    const uint32_t three = 3;
    // The test fills in the element count itself, then asks for the address of the first element
    // and so assumes no offset for it in memory.
    memcpy(v->handle.pObject, &three, 4);
    const int16_t elements[3] = {10, 20, 30};
    memcpy(ftmGetVArrayHead(v), elements, sizeof elements);
    const fsmOID target1{11, 12, 13, 14};
    ASSERT_EQ(fomAssoc1(kOneWay, fomVcbN(ha.ocb, 0), &target1), fomSuccess);
    mb[local(cls.b, bC)] = 0x42;
    memcpy(mb + local(cls.b, bD), &d, 8);
    memcpy(mb + local(cls.b, bArr) + 2, &s, 2);
    // The OIDs are read now because the commit shuts the page down, after which these blocks may
    // no longer be used.
    const fsmOID oa = fomOCBOid(ha.ocb), ob = fomOCBOid(hb.ocb);
    ASSERT_EQ(fvtest::commitStorage(), fsmOK);

    const std::vector<uint8_t> page = diskInChild(physical(oa.page));
    ASSERT_EQ(page.size(), pageSize);
    EXPECT_EQ(page[0], 23);
    ASSERT_EQ(ob.page, oa.page);
    const fsmSlot *ea = fsmSlotOf(const_cast<uint8_t *>(page.data()), pageSize, oa.slot);
    const fsmSlot *eb = fsmSlotOf(const_cast<uint8_t *>(page.data()), pageSize, ob.slot);
    EXPECT_EQ(ea->length, 40);
    EXPECT_EQ(eb->length, 40);
    // Both marks describe a state of this process's memory, so neither may reach the file.
    EXPECT_EQ(ea->flag & (fsmSlotOpen | fsmCopiedOutMark), 0);
    const uint8_t *A = page.data() + ea->offset, *B = page.data() + eb->offset;
    EXPECT_EQ(get<uint32_t>(A, a23::typeWord), kTypeA);
    EXPECT_EQ(get<int16_t>(A, a23::s), s);
    EXPECT_EQ(get<int32_t>(A, a23::i), i);
    EXPECT_EQ(get<int64_t>(A, a23::l), l);
    EXPECT_EQ(get<double>(A, a23::d), d);
    EXPECT_EQ(get<uint32_t>(A, a23::p), uint32_t(live));
    EXPECT_EQ(get<uint16_t>(A, 10), 0);  // padding after s
    const uint16_t vPage = get<uint16_t>(A, a23::v), vSlot = get<uint16_t>(A, a23::v + 2);
    EXPECT_EQ(vPage, oa.page);
    const fsmSlot *ev = fsmSlotOf(const_cast<uint8_t *>(page.data()), pageSize, vSlot);
    EXPECT_EQ(ev->length, 10);
    EXPECT_EQ(get<uint32_t>(page.data() + ev->offset, 0), 3u);
    // The third element is at 4 + 2 * 2 = 8.
    EXPECT_EQ(get<int16_t>(page.data() + ev->offset, 8), 30);
    const uint16_t aSlot = get<uint16_t>(A, a23::assocs + 2);
    const fsmSlot *eas = fsmSlotOf(const_cast<uint8_t *>(page.data()), pageSize, aSlot);
    // 80 bytes: the array has room for six entries of 12 after its 8-byte head, though only one
    // was added.
    EXPECT_EQ(eas->length, 6 * 12 + 8);
    EXPECT_EQ(get<uint32_t>(page.data() + eas->offset, 0), 1u);
    EXPECT_EQ(get<uint32_t>(page.data() + eas->offset, 8), kOneWay);
    // The first entry starts at 8 with its 4-byte type number; the four 16-bit parts of the OID
    // follow at 12, 14, 16 and 18, so 14 is the last of them.
    EXPECT_EQ(get<uint16_t>(page.data() + eas->offset, 18), 14);
    EXPECT_EQ(get<uint32_t>(B, 0), kTypeB);
    EXPECT_EQ(B[b23::c], 0x42);
    // Padding must be stored as zeros and not as whatever the memory held.
    for (size_t k = b23::c + 1; k < b23::d; ++k) EXPECT_EQ(B[k], 0) << k;  // padding
    EXPECT_EQ(get<double>(B, b23::d), d);
    EXPECT_EQ(get<int16_t>(B, b23::arr + 2), s);
    EXPECT_EQ(get<uint32_t>(B, b23::w), 0u);  // no varray
    for (size_t k = b23::size; k < 40; ++k)
        EXPECT_EQ(B[k], 0) << k;  // stored size beyond the layout
}

}  // namespace
