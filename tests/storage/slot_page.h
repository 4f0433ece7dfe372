// A small page in a stand-alone buffer, hand-built from the stored layout
// (machine type 23, little-endian), with stand-in control blocks of the
// object manager for the slot and compaction tests.
#ifndef FV_TESTS_STORAGE_SLOT_PAGE_H
#define FV_TESTS_STORAGE_SLOT_PAGE_H

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

#include "storage_fixture.h"
#include "storage/containers/fsm_oc.h"
#include "storage/pages/fsm_page.h"
#include "storage/pages/fsm_slot.h"

namespace slotpage {

// The object manager's blocks as the slot code sees them: the embedded
// handle first, then the list link (and a varray's owner).
struct FakeOCB {
    fsmHandle h{};
    FakeOCB *next = nullptr;
};
struct FakeVCB {
    fsmHandle h{};
    FakeVCB *next = nullptr;
    FakeOCB *owner = nullptr;
};

inline FakeOCB *ocb(fomOCB *o) { return reinterpret_cast<FakeOCB *>(o); }
inline FakeVCB *vcb(fomVCB *v) { return reinterpret_cast<FakeVCB *>(v); }

inline int &zeroSwitch() {
    static int on = 0;
    return on;
}

inline const fsmSlotNeighbours &fakeNeighbours() {
    static const fsmSlotNeighbours n = {
        [](fomOCB *o) { return reinterpret_cast<fomOCB *>(ocb(o)->next); },
        [](fomOCB *o) { return &ocb(o)->h; },
        [](fomVCB *v) { return reinterpret_cast<fomVCB *>(vcb(v)->next); },
        [](fomVCB *v) { return &vcb(v)->h; },
        [](fomVCB *v) { return reinterpret_cast<fomOCB *>(vcb(v)->owner); },
        [](fsmSessionData *) { return zeroSwitch(); },
    };
    return n;
}

// A body of the fixture: slot number, offset, object length, flag byte.
struct Body {
    unsigned slot;
    unsigned offset;
    int length;
    uint8_t flag = 0;
};
struct HoleSpec {
    unsigned offset;
    unsigned size;
};

class SlotPage : public StorageSession {
protected:
    static constexpr unsigned kPs = 8192;

    void SetUp() override {
        StorageSession::SetUp();
        ASSERT_EQ(fsmInit(0, 4, 0, kPs, 3, "fd"), fsmOK);
        mem_ = static_cast<uint8_t *>(aligned_alloc(kPs, kPs));
        memset(mem_, 0, kPs);
        bc_.pgp = mem_;
        bc_.pinCount = 0;
        fsmFormatPageHdr(mem_, kPs, 23, 7, 1);
        zeroSwitch() = 0;
    }
    void TearDown() override {
        free(mem_);
        free(map_);
        StorageSession::TearDown();
    }

    // ---- raw stored bytes (little-endian, type 23) ----
    uint16_t get16(unsigned off) const { return uint16_t(mem_[off] | mem_[off + 1] << 8); }
    void put16(unsigned off, unsigned v) {
        mem_[off] = uint8_t(v);
        mem_[off + 1] = uint8_t(v >> 8);
    }
    unsigned highSlot() const { return get16(6); }
    unsigned freeSlot() const { return get16(8); }
    unsigned freeBytes() const { return get16(10); }
    unsigned hole() const { return get16(12); }
    unsigned freeArea() const { return get16(14); }
    uint8_t slotFlag(unsigned s) const { return mem_[kPs - 6 * s]; }
    unsigned slotOffset(unsigned s) const { return get16(kPs - 6 * s + 2); }
    int slotLength(unsigned s) const { return int16_t(get16(kPs - 6 * s + 4)); }
    std::vector<HoleSpec> holes() const {
        std::vector<HoleSpec> out;
        for (unsigned at = hole(); at != 0 && at < kPs && out.size() < 2000; at = get16(at + 2))
            out.push_back({at, get16(at)});
        return out;
    }

    // Writes the header, slot entries, bodies (filled with the slot number)
    // and hole chain; freeBytes = free area + holes.
    void build(const std::vector<Body> &bodies, const std::vector<HoleSpec> &hs, unsigned high,
               unsigned freeAreaAt) {
        put16(6, high);
        put16(8, 0);
        put16(14, freeAreaAt);
        unsigned holeBytes = 0;
        for (size_t i = 0; i < hs.size(); ++i) {
            put16(hs[i].offset, hs[i].size);
            put16(hs[i].offset + 2, i + 1 < hs.size() ? hs[i + 1].offset : 0);
            holeBytes += hs[i].size;
        }
        put16(12, hs.empty() ? kPs : hs[0].offset);
        for (const Body &b : bodies) {
            const unsigned e = kPs - 6 * b.slot;
            mem_[e] = b.flag;
            mem_[e + 1] = 0x40;
            put16(e + 2, b.offset);
            put16(e + 4, unsigned(b.length));
            const unsigned state = b.flag & fsmSlotStateMask;
            const unsigned size = state == fsmSlotRedChild ? fsmRedBodySize(b.length)
                                                           : fsmBodySize(b.length);
            if (state != fsmSlotRed) memset(mem_ + b.offset, int(b.slot), size);
        }
        put16(10, kPs - freeAreaAt - 6 * high + holeBytes);
    }
    // Slot entry made free (DEL) and pushed on the free chain.
    void freeEntry(unsigned s) {
        const unsigned e = kPs - 6 * s;
        mem_[e] = 0x80;
        put16(e + 4, freeSlot());
        put16(8, s);
    }

    // An open object on slot s (open count 1 unless given).
    FakeOCB *openObject(unsigned s, uint16_t count = 1) {
        ocbs_.emplace_back();
        FakeOCB *o = &ocbs_.back();
        o->h.openCount = count;
        o->h.slot = uint16_t(s);
        o->h.pBc = &bc_;
        o->h.pObject = mem_ + slotOffset(s);
        o->next = ocb(bc_.pOCB);
        bc_.pOCB = reinterpret_cast<fomOCB *>(o);
        return o;
    }
    FakeVCB *openVarray(unsigned s, FakeOCB *owner) {
        vcbs_.emplace_back();
        FakeVCB *v = &vcbs_.back();
        v->h.slot = uint16_t(s);
        v->h.pBc = &bc_;
        v->h.pObject = mem_ + slotOffset(s);
        v->owner = owner;
        v->next = vcb(bc_.pVCB);
        bc_.pVCB = reinterpret_cast<fomVCB *>(v);
        return v;
    }

    // Puts the buffer in an open container whose map has an entry for the
    // page (logical page 7).
    fsmVmap *joinContainer() {
        oc_ = xfsmOc{};
        map_ = static_cast<fsmVmap *>(calloc(1, sizeof(fsmVmap) + 16 * sizeof(uint32_t)));
        map_->mapSize = 16;
        oc_.pvmap = map_;
        bc_.pOc = &oc_;
        return map_;
    }

    // The page check's verdict; its reports are left in signalled().
    bool checked() { return check_sizes(&bc_); }

    // The fake control blocks, installed for the test's lifetime.
    fvtest::ScopedSlotNeighbours neighbours_{&fakeNeighbours()};
    uint8_t *mem_ = nullptr;
    fsmBC bc_{};
    xfsmOc oc_{};
    fsmVmap *map_ = nullptr;
    std::deque<FakeOCB> ocbs_;
    std::deque<FakeVCB> vcbs_;
};

}  // namespace slotpage

#endif
