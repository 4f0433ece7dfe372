// Varrays and association arrays of objects: sizes, in place or in copy
// space, their stored form, resizing, deletion, compaction; adding,
// testing and removing associations, one-sided and on both sides.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "objmem_fixture.h"
#include "storage/containers/fsm_ocset.h"
#include "storage/pages/fsm_slot.h"

namespace {

using namespace objmem;
using ::testing::ElementsAre;

// Builds varrays on stored objects and follows them between their memory form and their disk form.
// A test takes an open object from newObject, gives it varray 1 with newVarray, and fills the
// elements through the varray's head. It then calls shutDown and reads the raw slot bytes or opens
// the object again by identifier. The identifier has to be taken before shutDown, which closes the
// handles in use. The initializer here runs before main, so both process set-ups are done once,
// ahead of the first test.
const bool started = [] {
    fehProcessInit();
    fomProcessInit();
    return true;
}();

class Varrays : public ObjMem {
protected:
    // A new object of the type, open for update.
    fomHandle newObject(uint32_t type) {
        const fomHandle near = nearContainer();
        fomHandle h{};
        // EXPECT, not ASSERT: a fatal assertion needs a function returning void, and this one
        // returns the handle.
        EXPECT_EQ(fomNewObj(type, &near, &h, 0, 0, 0, nullptr), fomSuccess);
        return h;
    }
    // Varray 1 of the object with `count` elements (the count written).
    fomVCB *newVarray(const fomHandle &h, uint32_t count) {
        fomVCB *v = fomVcbN(h.ocb, 1);
        uint32_t stored = 0, mem = 0;
        // The element type decides both sizes; they differ for pointers, so both are passed on to
        // fomNewVar.
        fomVarraySizesFor(v, count, &stored, &mem);
        EXPECT_EQ(fomNewVar(v, stored, mem), fomSuccess);
        // fomNewVar is given only byte sizes, so the count is written here, into the first four
        // bytes. The elements are left to the caller.
        memcpy(v->handle.pObject, &count, 4);
        return v;
    }
    // Puts the object's page into disk form (its varrays with it), closing
    // its objects by force.
    void shutDown(const fsmOID &oid) {
        ASSERT_EQ(fomSavePage(bufferOf(oid), fomSaveCacheAway), fomSuccess);
    }
    fomHandle open(const fsmOID &oid, int mode) {
        fomHandle h = closed(oid);
        EXPECT_EQ(fomOpenObj(&h, uint8_t(mode), 0, om), fomSuccess);
        return h;
    }
};

// ---- Sizes, places and stored forms ---------------------------------------------------

TEST_F(Varrays, SizesPlacesAndStoredFormsFollowTheElementType) {
    // Only the addresses of these are used, as recognisable pointer values; nothing is read
    // through them.
    int targets[3];
    const struct {
        uint32_t type;
        // Bytes per element in each form. The totals below include the header: three pointers take
        // 4 + 3 * 4 = 16 bytes stored and 8 + 3 * 8 = 32 in memory.
        uint32_t storedElem, memElem;
        uint32_t stored, mem;  // for 3 elements
        // True just for the type whose two forms differ in size; the others are used in place on
        // the page.
        bool inCopySpace;
    } cases[] = {
        {kTypeA, 2, 2, 4 + 6, 4 + 6, false},    // int16: count only
        {kTypeB, 8, 8, 8 + 24, 8 + 24, false},  // float64: a zero word after the count
        {kTypeP, 4, 8, 4 + 12, 8 + 24, true},   // pointers widen in memory
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        fomHandle h = newObject(c.type);
        fomVCB *v = fomVcbN(h.ocb, 1);
        uint32_t stored = 0, mem = 0;
        fomVarraySizesFor(v, 3, &stored, &mem);
        EXPECT_EQ(stored, c.stored);
        EXPECT_EQ(mem, c.mem);
        v = newVarray(h, 3);
        // The handle reports the stored size even when pObject points to the larger copy.
        EXPECT_EQ(fsmHanObjSize(&v->handle), int(c.stored));
        EXPECT_EQ(fsmIsObjectCopiedOutP(&v->handle, ws) != 0, c.inCopySpace);
        uint32_t count = 0, storedElem = 0, storedSize = 0, memElem = 0, memSize = 0;
        // Works the sizes out from the varray itself, so the count of 3 that newVarray wrote has
        // to be in place.
        fomCalculateVarraySize(v, &count, &storedElem, &storedSize, &memElem, &memSize, 1);
        EXPECT_EQ(count, 3u);
        EXPECT_EQ(storedSize, c.stored);
        EXPECT_EQ(memSize, c.mem);
        EXPECT_EQ(storedElem, c.storedElem);
        EXPECT_EQ(memElem, c.memElem);
        uint8_t *head = static_cast<uint8_t *>(ftmGetVArrayHead(v));
        // What precedes the elements is the header: 10 - 6 = 4 bytes for int16, 32 - 24 = 8 for
        // float64 and for pointers.
        EXPECT_EQ(head - static_cast<uint8_t *>(v->handle.pObject), ptrdiff_t(c.mem - memElem * 3));
        for (int k = 0; k < 3; ++k) {
            if (c.type == kTypeA) {
                const int16_t x = int16_t(-100 * (k + 1));
                memcpy(head + 2 * k, &x, 2);
            } else if (c.type == kTypeB) {
                const double x = 0.5 + k;
                memcpy(head + 8 * k, &x, 8);
            } else {
                const uintptr_t x = reinterpret_cast<uintptr_t>(&targets[k]);
                memcpy(head + 8 * k, &x, 8);
            }
        }
        const fsmOID owner = fomOCBOid(h.ocb);
        shutDown(owner);
        // Saving the page also gives back the copy that the pointer varray had.
        EXPECT_EQ(copyBlocksInUse(), 0);

        // The stored form: the object's member names the slot; the slot
        // holds the type-23 elements.
        const std::vector<uint8_t> o = slotBytes(owner);
        const size_t member = c.type == kTypeB ? b23::w : c.type == kTypeA ? a23::v : 4 + 4;
        // The member holds just a 16-bit page and a 16-bit slot; database and container are those
        // of the owner.
        const fsmOID varray{owner.db, owner.oc, get<uint16_t>(o.data(), member),
                            get<uint16_t>(o.data(), member + 2)};
        const std::vector<uint8_t> s = slotBytes(varray);
        ASSERT_EQ(s.size(), c.stored);
        EXPECT_EQ(get<uint32_t>(s.data(), 0), 3u);
        for (int k = 0; k < 3; ++k) {
            if (c.type == kTypeA) {
                EXPECT_EQ(get<int16_t>(s.data(), 4 + 2 * k), -100 * (k + 1));
            } else if (c.type == kTypeB) {
                EXPECT_EQ(get<uint32_t>(s.data(), 4), 0u);
                EXPECT_EQ(get<double>(s.data(), 8 + 8 * k), 0.5 + k);
            } else {
                // At rest a pointer is cut to its low 32 bits, and the elements follow the count
                // directly, at offset 4 instead of 8.
                EXPECT_EQ(get<uint32_t>(s.data(), 4 + 4 * k),
                          uint32_t(reinterpret_cast<uintptr_t>(&targets[k])));
            }
        }

        // Opened again, the elements are back in memory form.
        fomHandle again = open(owner, fomOpenRead);
        fomVCB *w = fomVcbN(again.ocb, 1);
        // Opening the object does not open its varrays; each needs this call before its head can
        // be used.
        ASSERT_EQ(fomOpenVar(w, om), fomSuccess);
        EXPECT_EQ(fsmIsObjectCopiedOutP(&w->handle, ws) != 0, c.inCopySpace);
        const uint8_t *back = static_cast<const uint8_t *>(ftmGetVArrayHead(w));
        if (c.type == kTypeA) {
            // Offset 4 is the third int16, -100 * 3; in the branches below offset 16 is the third
            // 8-byte element, 0.5 + 2 for float64.
            EXPECT_EQ(get<int16_t>(back, 4), -300);
        } else if (c.type == kTypeB) {
            EXPECT_EQ(get<double>(back, 16), 2.5);
        } else {  // the low half of a pointer, meaningless at rest
            EXPECT_EQ(get<uint64_t>(back, 16), uint32_t(reinterpret_cast<uintptr_t>(&targets[2])));
        }
        ASSERT_EQ(fomCloseObj(&again, 0, om), fomSuccess);
        EXPECT_EQ(copyBlocksInUse(), 0);
    }
}

TEST_F(Varrays, OpeningAnAbsentVarrayIsRefused) {
    fomHandle h = newObject(kTypeA);
    // The object is new and fomNewVar was not called for it, so there is no slot to open.
    EXPECT_EQ(fomOpenVar(fomVcbN(h.ocb, 1), om), fomFailure);
    EXPECT_THAT(numbers(), ElementsAre(fomMsgNoSuchVarray));
}

// ---- Resizing and deletion --------------------------------------------------------------

TEST_F(Varrays, ResizingAndDeletingNeedTheOwnerOpenForUpdate) {
    fomHandle h = newObject(kTypeA);
    newVarray(h, 3);
    const fsmOID owner = fomOCBOid(h.ocb);
    shutDown(owner);
    // Kept to show at the end that the refused calls changed no byte of the page.
    const std::vector<uint8_t> page = pageBytes(owner.page);

    fomHandle r = open(owner, fomOpenRead);
    fomVCB *v = fomVcbN(r.ocb, 1);
    ASSERT_EQ(fomOpenVar(v, om), fomSuccess);
    EXPECT_EQ(fomResizeVar(v, 20, 0), fomFailure);
    EXPECT_THAT(numbers(), ElementsAre(fomMsgVarrayOwnerRead));
    // Cleared so that the next list holds the messages of the deletion alone.
    signalled().clear();
    EXPECT_EQ(fomDeleteVar(v), fomFailure);
    // The deletion reports the cause first and then its own failure; ElementsAre checks the order
    // too.
    EXPECT_THAT(numbers(), ElementsAre(fomMsgVarrayOwnerRead, fomMsgVarrayDelete));
    // Still the size for three int16 elements: 4 + 3 * 2.
    EXPECT_EQ(fsmHanObjSize(&v->handle), 10);
    ASSERT_EQ(fomCloseObj(&r, 0, om), fomSuccess);
    EXPECT_EQ(pageBytes(owner.page), page);
}

TEST_F(Varrays, ResizingACopiedOutVarrayKeepsItsLivePointers) {
    int targets[5];
    fomHandle h = newObject(kTypeP);
    fomVCB *v = newVarray(h, 3);
    uintptr_t *head = static_cast<uintptr_t *>(ftmGetVArrayHead(v));
    for (int k = 0; k < 3; ++k) head[k] = reinterpret_cast<uintptr_t>(&targets[k]);
    uint32_t stored = 0, mem = 0;
    fomVarraySizesFor(v, 5, &stored, &mem);
    EXPECT_EQ(stored, 4u + 20);
    EXPECT_EQ(mem, 8u + 40);
    ASSERT_EQ(fomResizeVar(v, stored, mem), fomSuccess);
    EXPECT_EQ(fsmHanObjSize(&v->handle), int(stored));
    ASSERT_NE(fsmIsObjectCopiedOutP(&v->handle, ws), 0);
    // Fetched again after each resize, as the copy may have moved and an earlier head may point to
    // its old place.
    head = static_cast<uintptr_t *>(ftmGetVArrayHead(v));
    for (int k = 0; k < 3; ++k) EXPECT_EQ(head[k], reinterpret_cast<uintptr_t>(&targets[k]));
    head[3] = reinterpret_cast<uintptr_t>(&targets[3]);
    head[4] = reinterpret_cast<uintptr_t>(&targets[4]);
    const uint32_t five = 5;
    // Resizing is given sizes, not a count, so the new count is written by hand, before the page
    // is checked.
    memcpy(v->handle.pObject, &five, 4);
    EXPECT_EQ(fomCheckPage(v->handle.pBc), fomSuccess);
    // Shrunk to one element: the copy shrinks with it.
    fomVarraySizesFor(v, 1, &stored, &mem);
    // For one element the sizes are 4 + 4 = 8 stored and 8 + 8 = 16 in memory; pointers 1 to 4 are
    // dropped.
    ASSERT_EQ(fomResizeVar(v, stored, mem), fomSuccess);
    const uint32_t one = 1;
    memcpy(v->handle.pObject, &one, 4);
    head = static_cast<uintptr_t *>(ftmGetVArrayHead(v));
    EXPECT_EQ(head[0], reinterpret_cast<uintptr_t>(&targets[0]));
    // Grown beyond a page: a large object under a new identifier, the copy
    // following it.
    fomVarraySizesFor(v, 3000, &stored, &mem);
    // 3000 elements need 4 + 12000 bytes stored and 8 + 24000 in memory.
    ASSERT_EQ(fomResizeVar(v, stored, mem), fomSuccess);
    // Slot 0 is how the test recognises that the varray has left its page slot for a large object.
    EXPECT_EQ(v->handle.slot, 0);
    const uint32_t many = 3000;
    memcpy(v->handle.pObject, &many, 4);
    head = static_cast<uintptr_t *>(ftmGetVArrayHead(v));
    EXPECT_EQ(head[0], reinterpret_cast<uintptr_t>(&targets[0]));
    head[2999] = reinterpret_cast<uintptr_t>(&targets[4]);
    EXPECT_EQ(fomCheckPage(v->handle.pBc), fomSuccess);
    // The varray's identifier has changed but the owner's has not, so the owner is still the way
    // back to it.
    const fsmOID owner = fomOCBOid(h.ocb);
    shutDown(owner);
    EXPECT_EQ(copyBlocksInUse(), 0);

    // Read back from its stored form.
    fomHandle r = closed(owner);
    ASSERT_EQ(fomOpenObj(&r, fomOpenRead, 0, om), fomSuccess);
    fomVCB *w = fomVcbN(r.ocb, 1);
    ASSERT_EQ(fomOpenVar(w, om), fomSuccess);
    EXPECT_EQ(get<uint32_t>(w->handle.pObject, 0), 3000u);
    head = static_cast<uintptr_t *>(ftmGetVArrayHead(w));
    // The pointer comes back with its upper half zero, hence the comparison with the address cut
    // to 32 bits.
    EXPECT_EQ(head[0], uint32_t(reinterpret_cast<uintptr_t>(&targets[0])));
    // Element 1 held a pointer until the varray shrank to one element; growing again brings back
    // zero, not the old value.
    EXPECT_EQ(head[1], 0u);
    EXPECT_EQ(head[2999], uint32_t(reinterpret_cast<uintptr_t>(&targets[4])));
    ASSERT_EQ(fomCloseObj(&r, 0, om), fomSuccess);
    EXPECT_EQ(copyBlocksInUse(), 0);
}

TEST_F(Varrays, DeletingAVarrayNotOpenedOpensItForUpdateFirst) {
    fomHandle h = newObject(kTypeB);
    newVarray(h, 3);
    const fsmOID owner = fomOCBOid(h.ocb);
    shutDown(owner);
    const std::vector<uint8_t> o = slotBytes(owner);
    // Read while the member still names the varray; after the deletion this is the only way to
    // find its former slot.
    const uint16_t vPage = get<uint16_t>(o.data(), b23::w);
    const uint16_t vSlot = get<uint16_t>(o.data(), b23::w + 2);

    fomHandle u = open(owner, fomOpenUpdate);
    fomVCB *v = fomVcbN(u.ocb, 1);
    // The precondition of this test: the object is open for update, its varray is not.
    ASSERT_EQ(v->handle.slot, fomVarrayNotOpen);
    ASSERT_EQ(fomDeleteVar(v), fomSuccess);
    EXPECT_EQ(v->handle.slot, fomVarrayAbsent);
    EXPECT_EQ(bufferOf(owner)->pVCB, nullptr);
    // The slot is free (or gone, as the page's last slot).
    fsmBC *vb = bufferOf(fsmOID{owner.db, owner.oc, vPage, vSlot});
    // The order matters: a slot beyond highSlot has no entry to look at, so the state is read only
    // for one within range.
    EXPECT_TRUE(vSlot > pg(vb)->highSlot ||
                (entry(vb, vSlot)->flag & fsmSlotStateMask) == fsmSlotDel);
    // An absent varray is deleted at once.
    EXPECT_EQ(fomDeleteVar(v), fomSuccess);
    EXPECT_TRUE(numbers().empty());
    // Shut down, the member is {0, 0}.
    shutDown(owner);
    const std::vector<uint8_t> after = slotBytes(owner);
    // One 32-bit read covers both halves of the member, page and slot.
    EXPECT_EQ(get<uint32_t>(after.data(), b23::w), 0u);
}

// ---- Compaction ---------------------------------------------------------------------------

TEST_F(Varrays, CompactionSqueezesOutTheHolesOfEachKind) {
    // {A, hole, B, hole} of each kind. An association hole has number 0
    // (its identifier keeps all but its database); an identifier hole is
    // all zero.
    const struct {
        int kind;
        // Bytes before the first element: the count alone, or the count and four more for
        // associations.
        size_t header;
        // The bytes are chosen to catch a test of the wrong part. The association hole is non-zero
        // after its number, and the last b starts with zeros yet is a real element, so it must
        // stay.
        std::vector<uint8_t> a, hole, b;
    } cases[] = {
        {fomTidyAssoc,
         8,
         {5, 0, 0, 0, 1, 0, 2, 0, 3, 0, 4, 0},
         {0, 0, 0, 0, 0, 0, 2, 0, 9, 0, 9, 0},
         {7, 0, 0, 0, 1, 0, 2, 0, 5, 0, 6, 0}},
        {fomTidyShortOids, 4, {3, 0, 4, 0}, {0, 0, 0, 0}, {5, 0, 6, 0}},
        {fomTidyLongOids,
         4,
         {1, 0, 2, 0, 3, 0, 4, 0},
         {0, 0, 0, 0, 0, 0, 0, 0},
         {0, 0, 2, 0, 5, 0, 6, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.kind);
        const size_t n = c.a.size();
        std::vector<uint8_t> bytes(c.header, 0);
        // The count includes the two holes; compaction has to bring it down from 4 to 2.
        put<uint32_t>(bytes, 0, 4);
        for (const auto *e : {&c.a, &c.hole, &c.b, &c.hole})
            bytes.insert(bytes.end(), e->begin(), e->end());
        fomHandle h = newObject(kTypeA);
        fomVCB *v = fomVcbN(h.ocb, 1);
        // The size is given in bytes, so an int16 varray can carry raw elements of any kind;
        // associations take 8 + 4 * 12 = 56.
        ASSERT_EQ(fomNewVar(v, uint32_t(bytes.size()), 0), fomSuccess);
        memcpy(v->handle.pObject, bytes.data(), bytes.size());
        // The handle's type byte holds the association type and, shifted up, the kind of
        // compaction due; it is set by hand here in place of a real removal.
        fsmSetHanType(&v->handle, uint8_t(fomAssocTypeVersioning | (c.kind << fomTidyShift)));
        ASSERT_EQ(fomVarrayTidyKind(v), c.kind);

        tidy_assocs(v, c.kind);
        const uint8_t *b = static_cast<const uint8_t *>(v->handle.pObject);
        EXPECT_EQ(get<uint32_t>(b, 0), 2u);
        // The elements keep their order: A stays first and B moves down into the first hole.
        EXPECT_EQ(std::vector<uint8_t>(b + c.header, b + c.header + n), c.a);
        EXPECT_EQ(std::vector<uint8_t>(b + c.header + n, b + c.header + 2 * n), c.b);
        // The room of the two squeezed-out elements, now at the end, is zeroed.
        EXPECT_EQ(std::vector<uint8_t>(b + c.header + 2 * n, b + bytes.size()),
                  std::vector<uint8_t>(2 * n, 0));
        EXPECT_EQ(fsmHanType(&v->handle), fomAssocTypeVersioning);  // only the kind cleared
    }
}

}  // namespace
