/*
 * Shaping programs run on objects being activated (see fom_shape.h).
 */
#include "objects/fom_shape.h"

#include <math.h>
#include <string.h>

#include <vector>

#include "objects/fom_obj.h"
#include "objects/fom_var.h"
#include "storage/base/fsm_err.h"
#include "storage/pages/fsm_copy.h"
#include "storage/objects/fsm_obj.h"
#include "storage/objects/fsm_resize.h"
#include "storage/base/fsm_session.h"
#include "types/ftm.h"

namespace {

/* Association arrays: count and capacity, then entries of a 32-bit number
 * and an identifier of four 16-bit words; numbers match on their low 30
 * bits. */
constexpr uint32_t kAssocHeader = 8;
constexpr uint32_t kAssocEntry = 12;
constexpr uint32_t kPropagatingArray = 0x10; /* type bit of an array with propagating entries */
constexpr uint32_t kLongOid = 8;
constexpr uint32_t kShortOid = 4;

// Going through memcpy means the address needs no particular alignment and no aliasing rule is
// broken. The readers and writers below work the same way.
uint32_t word32(const uint8_t *at) {
    uint32_t v;
    memcpy(&v, at, sizeof v);
    return v;
}
void putWord32(uint8_t *at, uint32_t v) { memcpy(at, &v, sizeof v); }

// A long reference carries db and oc as well as page and slot, so it can name an object in another
// container.
fsmOID longOid(const uint8_t *at) {
    fsmOID o;
    memcpy(&o, at, sizeof o);
    return o;
}
void putLongOid(uint8_t *at, const fsmOID &o) { memcpy(at, &o, sizeof o); }

/* A short reference: page and slot in the object's own container. */
struct ShortOid {
    uint16_t page;
    uint16_t slot;
};
ShortOid shortOid(const uint8_t *at) {
    ShortOid o;
    memcpy(&o, at, sizeof o);
    return o;
}
void putShortOid(uint8_t *at, uint16_t page, uint16_t slot) {
    const ShortOid o{page, slot};
    memcpy(at, &o, sizeof o);
}

// Page and slot alone decide. A reference with db and oc filled in but page 0 and slot 0 still
// counts as null.
bool isNull(const fsmOID &o) { return o.page == 0 && o.slot == 0; }

// A varray member word holds the pointer to the varray's control block, not the elements. That is
// why plain copies of member words need repair at the end of a run.
fomVCB *vcbAt(const void *bytes, uint32_t offset) {
    fomVCB *vcb;
    memcpy(&vcb, static_cast<const uint8_t *>(bytes) + offset, sizeof vcb);
    return vcb;
}
void putVcbAt(void *bytes, uint32_t offset, fomVCB *vcb) {
    memcpy(static_cast<uint8_t *>(bytes) + offset, &vcb, sizeof vcb);
}

/* Whether an element of size bytes at offset lies wholly within a bound
 * (0: no bound). */
bool within(uint64_t offset, uint64_t size, uint32_t bound) {
    // The sum is taken in 64 bits, so a large offset cannot wrap round to a small one. With bound
    // 32, an 8-byte element at 24 passes (24 + 8 = 32) and one at 28 fails.
    return bound == 0 || offset + size <= bound;
}

/* The new block takes the old one's varray; the old block keeps nothing,
 * so the varray is shut down once. */
void takeOver(fomVCB *from, fomVCB *to) {
    // The order matters: the copy and the slot test below both read the old handle, which the last
    // three lines clear.
    copyVCB(from, to);
    if (from->handle.slot < fomVarrayInMemory) fomReplaceVCB(from, to);
    from->handle.slot = fomVarrayAbsent;
    from->handle.pBc = nullptr;
    from->handle.pObject = nullptr;
}

uint8_t *allocCopy(uint32_t size) {
    return static_cast<uint8_t *>(fsmAllocateCopySpace(fomCopySize(size)));
}
// The size must be the one given to allocCopy, because both functions pass it through fomCopySize.
// A null pointer is ignored.
void freeCopy(void *bytes, uint32_t size) {
    if (bytes != nullptr) fsmDeallocateCopySpace(bytes, fomCopySize(size));
}

// The product is 32 bits wide and unchecked here; ensureRebuilt limits the capacity before it
// calls this. A capacity of 5 gives 8 + 5 * 12 = 68 bytes.
uint32_t assocBytes(uint32_t capacity) { return kAssocHeader + capacity * kAssocEntry; }

/* One run of a program. */
struct Run {
    // Its db and oc define what counts as inside the object's own container.
    const fsmOID *oid;
    fomOCB *ocb;
    // Start of the object, or of one embedded struct in a nested run. Element offsets count from
    // here.
    uint8_t *oldBytes;
    uint8_t *newBytes;
    // Sizes in bytes of the two areas, tested through within(), where 0 turns the test off.
    uint32_t oldBound;
    uint32_t newBound;
    // When set, the run leaves storage alone: new varrays are just hung on their blocks, and old
    // ones are neither resized nor deleted.
    int inMemoryOnly;
    // Association state shared by a top-level run and the nested runs below it. It lives on the
    // stack of the top-level call, so it must not be kept past the run.
    fomDynamicAssoc *dyn;

    // Page and slot play no part, so a null reference with the right db and oc is also inside.
    // Callers that care test isNull first.
    bool inside(const fsmOID &o) const { return o.db == oid->db && o.oc == oid->oc; }
    // Short references leave out the container, so this supplies the object's own. It is the
    // reverse of keeping just page and slot of an inside reference.
    fsmOID completed(uint16_t page, uint16_t slot) const {
        return fsmOID{oid->db, oid->oc, page, slot};
    }

    /* The new varray of count elements for a new block: its sizes, and
     * zero-filled bytes of its memory size. */
    uint8_t *newVarray(fomVCB *to, uint32_t count, uint32_t *stored, uint32_t *mem) const {
        // The stored size and the memory size are separate results. The buffer has the memory
        // size, so a caller that gives it up must free it with mem.
        fomVarraySizesFor(to, count, stored, mem);
        return allocCopy(*mem);
    }

    // Takes over bytes whatever the result: they end up with the new block, are copied into it, or
    // are freed on failure. Callers must not free them afterwards.
    bool write(fomVCB *from, fomVCB *to, uint8_t *bytes, uint32_t stored, uint32_t mem) const {
        if (inMemoryOnly) return makeVCBAsCopiedOut(ocb, from, to, bytes) == fomSuccess;
        // Set before the attempt, since a resize that fails may already have altered storage. The
        // top-level run then demands an abort.
        dyn->storageChanged = 1;
        return makeVCBResize(from, to, bytes, mem, stored) == fomSuccess;
    }

    /* The old varray of the member word at offset, opened, and its element
     * count: count elements of elem bytes after a header of header bytes,
     * which must lie within its memory. Null for an absent one (skipped);
     * failed set when it cannot be opened or its elements overrun it. */
    fomVCB *openOld(uint32_t offset, uint32_t header, uint32_t elem, uint32_t *count,
                    bool *failed) const {
        *failed = false;
        *count = 0;
        fomVCB *vcb = vcbAt(oldBytes, offset);
        if (vcb == nullptr || vcb->handle.slot == fomVarrayAbsent) return nullptr;
        if (fomOpenVar(vcb, nullptr) != fomSuccess) {
            *failed = true;
            return nullptr;
        }
        uint32_t oldMem = 0;
        fomCalculateVarraySize(vcb, count, nullptr, nullptr, nullptr, &oldMem, 1);
        // The count comes from the varray, so it is checked here before callers loop over it.
        // Without the 64-bit product, 0x20000000 elements of 8 bytes would wrap to 0 and pass.
        if (header + uint64_t(*count) * elem > oldMem) {
            *failed = true;
            return nullptr;
        }
        return vcb;
    }

    template <class Fill> bool rewriteVarrays(const ftmShapingElement &s, uint32_t oldHeader,
                                              uint32_t oldElem, uint32_t newHeader,
                                              uint32_t newElem, bool fixVTables, Fill fill) const;

    // Runs one element of the program. False ends the whole run as a failure.
    bool step(const ftmShapingElement &s);
    bool nested(const ftmShapingElement &s);
    bool dropVarrays(const ftmShapingElement &s);
    bool oidsInPlace(const ftmShapingElement &s);
    bool oidVarrays(const ftmShapingElement &s);
    bool structVarrays(const ftmShapingElement &s);
    bool primitives(const ftmShapingElement &s);
    bool primitiveVarrays(const ftmShapingElement &s);
    bool intoAssocs(const ftmShapingElement &s);
    bool fromAssocs(const ftmShapingElement &s);
    bool defaults(const ftmShapingElement &s);
    bool copy(const ftmShapingElement &s);
    // Makes sure dyn->rebuilt exists and has room for more entries beyond its count. A value of 0
    // just asks for a working copy.
    bool ensureRebuilt(uint32_t more);
    void append(uint32_t number, const fsmOID &o);
};

/* ---- The rebuilt association array ------------------------------------------------------- */

bool Run::ensureRebuilt(uint32_t more) {
    // Content comes from the array already being rebuilt, else from the old array, else the new
    // one starts empty. The old array is just read; changes go to the copy.
    uint8_t *r = dyn->rebuilt;
    uint32_t count = 0, capacity = 0;
    if (r != nullptr) {
        count = word32(r);
        capacity = word32(r + 4);
        if (count + uint64_t(more) <= capacity) return true;
    } else if (dyn->oldArray != nullptr) {
        count = word32(dyn->oldArray);
        capacity = word32(dyn->oldArray + 4);
        // Old capacity is kept when the new entries fit. With 3 entries, capacity 4 and 2 more, 4
        // < 5, so it becomes 6.
        if (capacity < count + uint64_t(more)) capacity += more;
    } else {
        capacity = more;
    }
    // A rebuilt array gets here when it is too full. With 4 entries, capacity 5 and 3 more, the
    // capacity becomes 8, enough for the 7 needed.
    if (r != nullptr) capacity += more;
    // Tested in 64 bits before assocBytes works the size out in 32. It also keeps the size within
    // a signed 32-bit number.
    if (uint64_t(capacity) * kAssocEntry + kAssocHeader > 0x7FFFFFFF) return false;
    uint8_t *grown = allocCopy(assocBytes(capacity));
    // The earlier rebuilt array stays in dyn on this path, so the top-level run can still free it.
    if (grown == nullptr) return false;
    const uint8_t *from = r != nullptr ? r : dyn->oldArray;
    // Just the entries in use are copied. The header is written afresh below because the capacity
    // may have changed.
    if (from != nullptr)
        memcpy(grown + kAssocHeader, from + kAssocHeader, size_t(count) * kAssocEntry);
    putWord32(grown, count);
    putWord32(grown + 4, capacity);
    // Done after the copy, as r was its source. The size to free comes from the old header, not
    // from the new capacity.
    if (r != nullptr) freeCopy(r, assocBytes(word32(r + 4)));
    dyn->rebuilt = grown;
    return true;
}

// Does not check the capacity: ensureRebuilt must have made room first.
void Run::append(uint32_t number, const fsmOID &o) {
    uint8_t *r = dyn->rebuilt;
    const uint32_t count = word32(r);
    // With two entries present, the next one starts at byte 8 + 2 * 12 = 32.
    uint8_t *entry = r + kAssocHeader + size_t(count) * kAssocEntry;
    putWord32(entry, number);
    putLongOid(entry + 4, o);
    putWord32(r, count + 1);
    // Without this mark the association pass would drop the rebuilt array instead of writing it.
    dyn->changed = 1;
}

/* ---- Steps ------------------------------------------------------------------------------------ */

bool Run::nested(const ftmShapingElement &s) {
    const auto *prog = static_cast<const ftmShapingProg *>(s.sub);
    // Without a program for the struct its bytes are taken over as they stand.
    if (prog == nullptr) return copy(s);
    for (uint32_t i = 0; i < s.count; ++i) {
        // Old and new elements have their own strides. With sizes 16 and 24, element 2 is read at
        // 32 and written at 48 past the two offsets.
        const uint64_t from = s.oldOffset + uint64_t(i) * s.oldSize;
        const uint64_t to = s.newOffset + uint64_t(i) * s.newSize;
        if (!within(from, s.oldSize, oldBound) || !within(to, s.newSize, newBound)) return false;
        // The element sizes become the bounds of the nested run, so its steps cannot reach into a
        // neighbouring element. Passing dyn on lets association steps in the struct add to the
        // object's one array.
        if (fomExecuteShapingProg(oid, ocb, oldBytes + from, newBytes + to, s.oldSize, s.newSize,
                                  prog, inMemoryOnly, fomShapeNestedLevel, dyn) != fomSuccess)
            return false;
    }
    return true;
}

bool Run::dropVarrays(const ftmShapingElement &s) {
    // The old object keeps its stored varrays when only memory is being shaped.
    if (inMemoryOnly) return true;
    for (uint32_t i = 0; i < s.count; ++i) {
        fomVCB *vcb = vcbAt(oldBytes, s.oldOffset + i * fomVarrayWordSize);
        if (vcb == nullptr || vcb->handle.slot == fomVarrayAbsent) continue;
        // Marked before the delete, so that a failure part of the way through also leads to an
        // abort.
        dyn->storageChanged = 1;
        if (fomDeleteVar(vcb) != fomSuccess) return false;
    }
    return true;
}

/* Opcodes 3, 4 and 14: references in the object itself. */
bool Run::oidsInPlace(const ftmShapingElement &s) {
    for (uint32_t i = 0; i < s.count; ++i) {
        const uint64_t from = s.oldOffset + uint64_t(i) * s.oldSize;
        const uint64_t to = s.newOffset + uint64_t(i) * s.newSize;
        if (!within(from, s.oldSize, oldBound) || !within(to, s.newSize, newBound)) return false;
        const uint8_t *o = oldBytes + from;
        uint8_t *n = newBytes + to;
        switch (s.opcode) {
        case ftmShapeLongToShort: {
            // The bounds test above proves that the element fits, not that a reference fits in the
            // element, so the sizes are checked too.
            if (s.oldSize < kLongOid || s.newSize < kShortOid) return false;
            const fsmOID old = longOid(o);
            // The new bytes are left untouched here; the break leaves the switch, and the loop
            // goes on with the next reference.
            if (isNull(old)) break;
            // A short reference cannot name another container, so an outside reference becomes
            // page 0, slot 0. Keeping its page and slot would point at an unrelated object in this
            // container.
            putShortOid(n, inside(old) ? old.page : uint16_t(0),
                        inside(old) ? old.slot : uint16_t(0));
            break;
        }
        case ftmShapeShortToLong: {
            if (s.oldSize < kShortOid || s.newSize < kLongOid) return false;
            const ShortOid old = shortOid(o);
            if (old.page != 0 || old.slot != 0) putLongOid(n, completed(old.page, old.slot));
            break;
        }
        default: { /* 14 */
            // The whole old element is copied below, so the new one must be at least as large.
            if (s.oldSize < kLongOid || s.newSize < s.oldSize) return false;
            memcpy(n, o, s.oldSize);
            const fsmOID old = longOid(o);
            // The copy comes first and just the reference is cleared, so bytes beyond the first 8
            // survive.
            if (!isNull(old) && !inside(old)) memset(n, 0, kLongOid);
            break;
        }
        }
    }
    return true;
}

/* Each old varray of the element's member words rewritten into a new one of
 * the same count for its new member word; an absent old varray is skipped.
 * fill converts the count elements, from the old varray's bytes past its
 * header to the new one's past its own, and answers false to fail the run
 * (the new bytes freed). A new 8-byte header's second word is 0; with
 * fixVTables the new elements get this process's virtual tables before the
 * varray is written. */
template <class Fill> bool Run::rewriteVarrays(const ftmShapingElement &s, uint32_t oldHeader,
                                               uint32_t oldElem, uint32_t newHeader,
                                               uint32_t newElem, bool fixVTables, Fill fill) const {
    // An old varray goes through openOld, newVarray, fill and write in turn. A failure at one
    // member leaves those before it already rewritten; the top-level run deals with that through
    // storageChanged.
    for (uint32_t i = 0; i < s.count; ++i) {
        bool failed = false;
        uint32_t count = 0;
        fomVCB *from = openOld(s.oldOffset + i * fomVarrayWordSize, oldHeader, oldElem, &count,
                               &failed);
        if (failed) return false;
        if (from == nullptr) continue;
        fomVCB *to = vcbAt(newBytes, s.newOffset + i * fomVarrayWordSize);
        // A varray that is present must have a new block to go to; going on would lose its
        // elements.
        if (to == nullptr) return false;
        uint32_t stored = 0, mem = 0;
        uint8_t *bytes = newVarray(to, count, &stored, &mem);
        if (bytes == nullptr) return false;
        // pObject can be used because openOld has opened the varray.
        uint8_t *ob = static_cast<uint8_t *>(from->handle.pObject) + oldHeader;
        // The size test stands first, so fill does not run on a buffer too small for its output.
        // Nothing has taken over the bytes yet, so they are freed here.
        if (newHeader + uint64_t(count) * newElem > mem || !fill(ob, bytes + newHeader, count)) {
            freeCopy(bytes, mem);
            return false;
        }
        // The count stays the same even where fill left elements empty, so elements keep their
        // index.
        putWord32(bytes, count);
        if (newHeader == 8) putWord32(bytes + 4, 0);
        // Comes after fill, so that converted bytes cannot overwrite the tables, and before write,
        // which may free the buffer.
        if (fixVTables) ftmFixVarrayVTables(fomOCBShape(to->owner), fomVarVNum(to), bytes);
        if (!write(from, to, bytes, stored, mem)) return false;
    }
    return true;
}

/* Opcodes 5, 51, 6, 61, 13 and 131: varrays of references rewritten. */
bool Run::oidVarrays(const ftmShapingElement &s) {
    // The opcode gives three independent facts: the width of the old references, the width of the
    // new ones, and whether the member is inline. Element sizes and headers follow from these.
    const uint32_t op = s.opcode;
    const bool fromLong = op != ftmShapeVShortToLong && op != ftmShapeIShortToLong;
    const bool toLong = op != ftmShapeVLongToShort && op != ftmShapeILongToShort;
    const bool isInline = op == ftmShapeILongToShort || op == ftmShapeIShortToLong ||
                          op == ftmShapeILongLater;
    const uint32_t oldElem = fromLong ? kLongOid : kShortOid;
    const uint32_t newElem = toLong ? kLongOid : kShortOid;
    // Plain varrays of 8-byte elements have an 8-byte header, the others 4. Three references going
    // from long to short in a plain varray shrink from 8 + 24 = 32 bytes to 4 + 12 = 16; inline,
    // the old size is 4 + 24 = 28.
    const uint32_t oldHeader = isInline || oldElem <= 4 ? 4 : 8;
    const uint32_t newHeader = isInline || newElem <= 4 ? 4 : 8;
    return rewriteVarrays(s, oldHeader, oldElem, newHeader, newElem, false,
                          [&](const uint8_t *ob, uint8_t *nb, uint32_t count) {
                              for (uint32_t k = 0; k < count; ++k) {
                                  const uint8_t *o = ob + size_t(k) * oldElem;
                                  uint8_t *n = nb + size_t(k) * newElem;
                                  if (fromLong) {
                                      const fsmOID old = longOid(o);
                                      // A skipped reference leaves its new element as newVarray
                                      // supplied it, zero-filled, so it reads as null and later
                                      // references do not move up.
                                      if (isNull(old) || !inside(old)) continue;
                                      if (toLong) putLongOid(n, old);
                                      else putShortOid(n, old.page, old.slot);
                                  } else {
                                      const ShortOid old = shortOid(o);
                                      if (old.page != 0)
                                          putLongOid(n, completed(old.page, old.slot));
                                  }
                              }
                              return true;
                          });
}

/* Opcode 7: varrays of embedded structs whose element shape changed. */
bool Run::structVarrays(const ftmShapingElement &s) {
    const auto *prog = static_cast<const ftmShapingProg *>(s.sub);
    // The same header rule as for references, here by struct size: a 12-byte struct starts 8 bytes
    // in, a 4-byte one starts 4 bytes in.
    const uint32_t oldHeader = s.oldSize > 4 ? 8 : 4;
    const uint32_t newHeader = s.newSize > 4 ? 8 : 4;
    return rewriteVarrays(s, oldHeader, s.oldSize, newHeader, s.newSize, true,
                          [&](uint8_t *ob, uint8_t *nb, uint32_t count) {
                              bool ok = true;
                              // Stops at the first element that fails; rewriteVarrays then frees
                              // the new bytes and the run fails.
                              for (uint32_t u = 0; ok && u < count && prog != nullptr; ++u)
                                  ok = fomExecuteShapingProg(oid, ocb, ob + size_t(u) * s.oldSize,
                                                             nb + size_t(u) * s.newSize, s.oldSize,
                                                             s.newSize, prog, inMemoryOnly,
                                                             fomShapeNestedLevel,
                                                             dyn) == fomSuccess;
                              return ok;
                          });
}

bool Run::primitives(const ftmShapingElement &s) {
    // For this opcode oldSize and newSize hold type codes with flag bits, not sizes. The masked
    // code gives the width, while the full value goes to fomConvPrimitive, which also needs the
    // unsigned flag.
    const uint32_t oldCode = s.oldSize & ftmAtTypeMask, newCode = s.newSize & ftmAtTypeMask;
    // The codes index _at_sizes, so they must be tested before the lookup.
    if (oldCode >= fcvNumLayoutTypes || newCode >= fcvNumLayoutTypes) return false;
    // Each side steps by its own width. Going from 2-byte to 8-byte values, element 3 is read 6
    // bytes in and written 24 bytes in.
    const uint32_t oldStride = _at_sizes[oldCode], newStride = _at_sizes[newCode];
    for (uint32_t i = 0; i < s.count; ++i) {
        const uint64_t from = s.oldOffset + uint64_t(i) * oldStride;
        const uint64_t to = s.newOffset + uint64_t(i) * newStride;
        if (!within(from, oldStride, oldBound) || !within(to, newStride, newBound)) return false;
        if (fomConvPrimitive(oldBytes + from, newBytes + to, s.oldSize, s.newSize) != fomSuccess)
            return false;
    }
    return true;
}

/* Opcode 9: varrays of basic values whose type changed. */
bool Run::primitiveVarrays(const ftmShapingElement &s) {
    const uint32_t oldCode = s.oldSize & ftmAtTypeMask, newCode = s.newSize & ftmAtTypeMask;
    if (oldCode >= fcvNumLayoutTypes || newCode >= fcvNumLayoutTypes) return false;
    const uint32_t oldElem = _at_sizes[oldCode], newElem = _at_sizes[newCode];
    // A change of width can move the start of the elements as well. Five values going from 4 to 8
    // bytes grow from 4 + 20 = 24 bytes to 8 + 40 = 48.
    const uint32_t oldHeader = oldElem > 4 ? 8 : 4, newHeader = newElem > 4 ? 8 : 4;
    return rewriteVarrays(s, oldHeader, oldElem, newHeader, newElem, false,
                          [&](const uint8_t *ob, uint8_t *nb, uint32_t count) {
                              bool ok = true;
                              for (uint32_t k = 0; ok && k < count; ++k)
                                  ok = fomConvPrimitive(ob + size_t(k) * oldElem,
                                                        nb + size_t(k) * newElem, s.oldSize,
                                                        s.newSize) == fomSuccess;
                              return ok;
                          });
}

/* Opcodes 15 to 20: references of an inline association become entries of
 * the association array, after the entries it has. */
bool Run::intoAssocs(const ftmShapingElement &s) {
    const auto *assoc = static_cast<const ftmAssocShape *>(s.sub);
    const uint32_t op = s.opcode;
    // Two of the opcodes carry the association number in oldSize; the others take it from the
    // association shape.
    const uint32_t number = op == ftmShapeVLongLaterToAssoc || op == ftmShapeVShortToAssoc
                                ? s.oldSize
                                : (assoc != nullptr ? assoc->number : 0);
    // Number 0 marks an empty entry in the array, so links stored under it would be lost.
    if (number == 0) return false;
    // Links are gathered first, so the array is enlarged once by the exact number and not at all
    // when there are none.
    std::vector<fsmOID> links;
    if (op == ftmShapeVLongToAssoc || op == ftmShapeVLongLaterToAssoc ||
        op == ftmShapeVShortToAssoc) {
        const uint32_t elem = op == ftmShapeVShortToAssoc ? kShortOid : kLongOid;
        for (uint32_t i = 0; i < s.count; ++i) {
            bool failed = false;
            uint32_t count = 0;
            // Asks for a 4-byte header, the smaller of the two possible ones. Whether the varray
            // is inline is known only once it is open, so the larger header is checked afterwards.
            fomVCB *from = openOld(s.oldOffset + i * fomVarrayWordSize, 4, elem, &count, &failed);
            if (failed) return false;
            if (from == nullptr) continue;
            // The varray of an inline association has its elements 4 bytes
            // in (openOld checked those bounds); a plain varray of long
            // references, 8.
            uint32_t local = 0;
            int isInline = 0;
            ftmGetVArraySizeInline(from, &local, &isInline);
            const uint32_t header = isInline || elem <= 4 ? 4 : 8;
            if (header != 4) {
                // The first check allowed for 4 header bytes. With two long references it asked
                // for 20 bytes, but a plain varray needs 8 + 16 = 24.
                uint32_t n = 0, oldMem = 0;
                fomCalculateVarraySize(from, &n, nullptr, nullptr, nullptr, &oldMem, 1);
                if (header + uint64_t(count) * elem > oldMem) return false;
            }
            const uint8_t *ob = static_cast<const uint8_t *>(from->handle.pObject) + header;
            for (uint32_t k = 0; k < count; ++k) {
                const uint8_t *o = ob + size_t(k) * elem;
                if (elem == kShortOid) {
                    const ShortOid old = shortOid(o);
                    if (old.page != 0 || old.slot != 0)
                        links.push_back(completed(old.page, old.slot));
                } else {
                    const fsmOID old = longOid(o);
                    // This opcode keeps references within the object's own container; the next one
                    // drops nulls but lets outside references through.
                    if (op == ftmShapeVLongLaterToAssoc && (isNull(old) || !inside(old))) continue;
                    if (op == ftmShapeVLongToAssoc && isNull(old)) continue;
                    links.push_back(old);
                }
            }
            // Its links now live in the association array: the member's
            // varray is no longer referenced.
            if (!inMemoryOnly) {
                // The references have already been copied into links, so the varray can go
                // although the array is not written yet.
                dyn->storageChanged = 1;
                if (fomDeleteVar(from) != fomSuccess) return false;
            }
        }
    } else {
        for (uint32_t i = 0; i < s.count; ++i) {
            // The step is the reference width for the opcode, as these members lie one after
            // another in the object.
            const uint32_t elem = op == ftmShapeShortToAssoc ? kShortOid : kLongOid;
            const uint64_t from = s.oldOffset + uint64_t(i) * elem;
            if (!within(from, elem, oldBound)) return false;
            const uint8_t *o = oldBytes + from;
            if (op == ftmShapeShortToAssoc) {
                const ShortOid old = shortOid(o);
                if (old.page != 0 || old.slot != 0) links.push_back(completed(old.page, old.slot));
            } else {
                const fsmOID old = longOid(o);
                // The two long forms differ: one keeps non-null references inside the container,
                // the other keeps those whose db and oc are both set, wherever they point.
                if (op == ftmShapeLongLaterToAssoc ? !isNull(old) && inside(old)
                                                   : old.db != 0 && old.oc != 0)
                    links.push_back(old);
            }
        }
    }
    const uint32_t t = uint32_t(links.size());
    // An object without links does not get an association array merely because this step ran.
    if (t == 0) return true;
    if (!ensureRebuilt(t)) return false;
    // Room for exactly these entries was made above, as append requires. Their order is that of
    // the members and elements they came from.
    for (const fsmOID &o : links) append(number, o);
    return true;
}

/* Opcodes 21 to 24, 211 and 231: an association's entries move into an
 * inline member and are cleared from the array. */
bool Run::fromAssocs(const ftmShapingElement &s) {
    const uint32_t op = s.opcode;
    // For these opcodes oldOffset carries the association number, not a position in the object.
    const uint32_t number = s.oldOffset & ftmAssocKeyMask;
    // Matching reads the old array, not the rebuilt one, so entries added or cleared by earlier
    // steps do not change what is moved.
    const uint8_t *old = dyn->oldArray;
    if (old == nullptr) return true;
    const bool onlyInside = op == ftmShapeAssocToVLongLater || op == ftmShapeAssocToLongLater ||
                            op == ftmShapeAssocToVShort || op == ftmShapeAssocToShort;
    const uint32_t count = word32(old);
    std::vector<fsmOID> accepted;
    // Counts matching entries including those rejected as outside, because they have to be cleared
    // from the array too.
    uint32_t matching = 0;
    for (uint32_t k = 0; k < count; ++k) {
        const uint8_t *entry = old + kAssocHeader + size_t(k) * kAssocEntry;
        // Entries with number 0 are empty and are passed over.
        if ((word32(entry) & ftmAssocKeyMask) != number || word32(entry) == 0) continue;
        matching++;
        const fsmOID o = longOid(entry + 4);
        if (!onlyInside || inside(o)) accepted.push_back(o);
    }
    if (!accepted.empty()) {
        const bool toMany = op == ftmShapeAssocToVLong || op == ftmShapeAssocToVLongLater ||
                            op == ftmShapeAssocToVShort;
        const bool isShort = op == ftmShapeAssocToVShort || op == ftmShapeAssocToShort;
        // A member with room for one reference gets the last accepted entry. If three entries
        // match and are accepted, the third is stored.
        const fsmOID &last = accepted.back();
        if (!toMany) {
            const uint32_t size = isShort ? kShortOid : kLongOid;
            if (!within(s.newOffset, size, newBound)) return false;
            if (isShort) {
                putShortOid(newBytes + s.newOffset, last.page, last.slot);
            } else {
                putLongOid(newBytes + s.newOffset, last);
            }
        } else {
            fomVCB *to = vcbAt(newBytes, s.newOffset);
            if (to == nullptr) return false;
            const uint32_t j = uint32_t(accepted.size());
            uint32_t stored = 0, mem = 0;
            uint8_t *bytes = newVarray(to, j, &stored, &mem);
            if (bytes == nullptr) return false;
            const uint32_t elem = isShort ? kShortOid : kLongOid;
            // An inline association varray has a 4-byte header even for long references. Three of
            // them need 4 + 24 = 28 bytes.
            if (4 + uint64_t(j) * elem > mem) {
                freeCopy(bytes, mem);
                return false;
            }
            putWord32(bytes, j);
            for (uint32_t k = 0; k < j; ++k) {
                uint8_t *n = bytes + 4 + size_t(k) * elem;
                if (isShort) {
                    putShortOid(n, accepted[k].page, accepted[k].slot);
                } else {
                    putLongOid(n, accepted[k]);
                }
            }
            // There is no old varray to reuse, so null is passed and the new block gets a varray
            // of its own. The buffer belongs to write from here on, even if it fails.
            if (!write(nullptr, to, bytes, stored, mem)) return false;
        }
    }
    if (matching == 0) return true;
    // Asks for no extra room: this copies the old array unless a rebuilt one exists already.
    if (!ensureRebuilt(0)) return false;
    uint8_t *r = dyn->rebuilt;
    const uint32_t rebuiltCount = word32(r);
    for (uint32_t k = 0; k < rebuiltCount; ++k) {
        uint8_t *entry = r + kAssocHeader + size_t(k) * kAssocEntry;
        // Entries are zeroed in place and the count stays, leaving gaps with number 0 that the
        // loops over the array skip.
        if ((word32(entry) & ftmAssocKeyMask) == number && word32(entry) != 0)
            memset(entry, 0, kAssocEntry);
    }
    dyn->changed = 1;
    return true;
}

bool Run::defaults(const ftmShapingElement &s) {
    const uint32_t newCode = s.newSize & ftmAtTypeMask;
    // sub points to the default value, which is required here; the code is tested before it
    // indexes _at_sizes.
    if (s.sub == nullptr || newCode >= fcvNumLayoutTypes) return false;
    const uint32_t stride = _at_sizes[newCode];
    for (uint32_t i = 0; i < s.count; ++i) {
        const uint64_t to = s.newOffset + uint64_t(i) * stride;
        if (!within(to, stride, newBound)) return false;
        // The source does not advance: the one default value, of the type in oldSize, is converted
        // anew into each of the count elements.
        if (fomConvPrimitive(s.sub, newBytes + to, s.oldSize, s.newSize) != fomSuccess)
            return false;
    }
    return true;
}

bool Run::copy(const ftmShapingElement &s) {
    // The lengths are 64-bit products covering all elements. Three elements of 12 bytes against
    // three of 16 give 36 and 48, so 36 bytes are copied and the last 12 new bytes stay as they
    // were.
    const uint64_t oldLength = uint64_t(s.oldSize) * s.count;
    const uint64_t newLength = uint64_t(s.newSize) * s.count;
    if (!within(s.oldOffset, oldLength, oldBound) || !within(s.newOffset, newLength, newBound))
        return false;
    // Never more than either side holds.
    memcpy(newBytes + s.newOffset, oldBytes + s.oldOffset,
           size_t(oldLength < newLength ? oldLength : newLength));
    return true;
}

bool Run::step(const ftmShapingElement &s) {
    // The opcodes that return true at once move no bytes here. The association ones among them are
    // left to the association pass, which finds its rules in the program's separate list.
    switch (s.opcode) {
    case ftmShapeFiller:
    case ftmShapePurge:
    case ftmShapeAssocDropped:
    case ftmShapeAssocShortLater:
    case ftmShapeAssocEnd:
    case ftmShapeAssocProp: return true;
    case ftmShapeStruct: return nested(s);
    case ftmShapeDropOidVArray:
    case ftmShapeDropVArray: return dropVarrays(s);
    case ftmShapeLongToShort:
    case ftmShapeShortToLong:
    case ftmShapeLongLater: return oidsInPlace(s);
    case ftmShapeVLongToShort:
    case ftmShapeILongToShort:
    case ftmShapeVShortToLong:
    case ftmShapeIShortToLong:
    case ftmShapeVLongLater:
    case ftmShapeILongLater: return oidVarrays(s);
    case ftmShapeVStruct: return structVarrays(s);
    case ftmShapePrimitive: return primitives(s);
    case ftmShapeVPrimitive: return primitiveVarrays(s);
    case ftmShapeVArrayKept:
        for (uint32_t i = 0; i < s.count; ++i) {
            fomVCB *from = vcbAt(oldBytes, s.oldOffset + i * fomVarrayWordSize);
            fomVCB *to = vcbAt(newBytes, s.newOffset + i * fomVarrayWordSize);
            // Both sides need a block, because the old varray changes hands whole, without its
            // elements being converted.
            if (from == nullptr || to == nullptr) return false;
            takeOver(from, to);
        }
        return true;
    case ftmShapeVLongToAssoc:
    case ftmShapeVLongLaterToAssoc:
    case ftmShapeVShortToAssoc:
    case ftmShapeLongLaterToAssoc:
    case ftmShapeLongToAssoc:
    case ftmShapeShortToAssoc: return intoAssocs(s);
    case ftmShapeAssocToVLong:
    case ftmShapeAssocToVLongLater:
    case ftmShapeAssocToVShort:
    case ftmShapeAssocToLong:
    case ftmShapeAssocToLongLater:
    case ftmShapeAssocToShort: return fromAssocs(s);
    case ftmShapeDefault: return defaults(s);
    case ftmShapeCopy: return copy(s);
    // An unknown opcode fails the run, so an object is not activated with a part left unshaped.
    default: return false;
    }
}

/* The first association rule for an entry's number, or null. */
const ftmShapingAssoc *ruleFor(const ftmShapingProg *prog, uint32_t number) {
    // The first match wins, so the order of the rules counts. Bits outside the key mask are
    // ignored on both sides.
    for (uint32_t k = 0; k < prog->nAssocs; ++k)
        if ((prog->assocs[k].number & ftmAssocKeyMask) == (number & ftmAssocKeyMask))
            return &prog->assocs[k];
    return nullptr;
}

/* Writes the rebuilt array as the new object's association array. */
bool writeAssocs(const Run &run, fomDynamicAssoc *dyn) {
    uint8_t *r = dyn->rebuilt;
    // Sized by capacity rather than count, so spare entries are written along with the used ones.
    const uint32_t size = assocBytes(word32(r + 4));
    // A stored old array lends its slot to the new one. Without one, write is given null and the
    // new block gets a fresh varray.
    fomVCB *from = dyn->oldVcb != nullptr && dyn->oldVcb->handle.slot < fomVarrayInMemory
                       ? dyn->oldVcb
                       : nullptr;
    if (!run.write(from, dyn->newVcb, r, size, size)) {
        // Cleared on failure as well as on success, since write has taken over the buffer. Leaving
        // the pointer would make the top-level run free it a second time.
        dyn->rebuilt = nullptr;
        return false;
    }
    dyn->rebuilt = nullptr;
    // Tells the final phase not to move the old array into the new block, which would replace the
    // one just written.
    dyn->written = 1;
    fomVCB *v = dyn->newVcb;
    // The type is kept with the stored varray, so it is set just when the block has a storage
    // slot.
    if (v->handle.slot < fomVarrayInMemory) {
        uint8_t type = fsmHanType(&v->handle);
        // Replaces the tidy field and keeps the other type bits.
        type = uint8_t((type & ~fomTidyMask) | (fomTidyAssoc << fomTidyShift));
        if (dyn->propagating) type |= kPropagatingArray;
        fsmSetHanType(&v->handle, type);
    }
    return true;
}

/* The association pass of a top-level run. */
bool assocPass(const Run &run, const ftmShapingProg *prog, fomDynamicAssoc *dyn) {
    // The new shape has no place for an association array. That is fine if no step built one;
    // otherwise the entries would have nowhere to go and the run fails.
    if (dyn->newVcb == nullptr) return dyn->rebuilt == nullptr;
    if (dyn->oldArray == nullptr) {
        // With no old array, entries can come only from the steps that turn members into
        // associations.
        if (dyn->changed && dyn->rebuilt != nullptr) return writeAssocs(run, dyn);
        return true;
    }
    // A copy is made only if a rule applies to some entry. Otherwise the old array stays as it is
    // and moves over with the other varrays.
    if (dyn->rebuilt == nullptr && prog->nAssocs != 0) {
        const uint32_t count = word32(dyn->oldArray);
        bool matched = false;
        for (uint32_t k = 0; k < count && !matched; ++k)
            matched = ruleFor(prog, word32(dyn->oldArray + kAssocHeader + k * kAssocEntry)) !=
                      nullptr;
        if (matched) {
            // A copy of the old array, its capacity kept.
            Run copyRun = run;
            // Growing needs a non-const Run, hence the local one. It holds the same dyn pointer,
            // so the array it builds is seen here.
            if (!copyRun.ensureRebuilt(0)) return false;
        }
    }
    if (dyn->rebuilt == nullptr) return true;
    bool cleared = false;
    uint8_t *r = dyn->rebuilt;
    const uint32_t count = word32(r);
    for (uint32_t k = 0; k < count; ++k) {
        uint8_t *entry = r + kAssocHeader + size_t(k) * kAssocEntry;
        const uint32_t number = word32(entry);
        // Entries emptied by an earlier step must not be matched against a rule.
        if (number == 0) continue;
        const ftmShapingAssoc *rule = ruleFor(prog, number);
        if (rule == nullptr) continue;
        switch (rule->opcode) {
        case ftmShapeAssocDropped:
            memset(entry, 0, kAssocEntry);
            cleared = true;
            break;
        case ftmShapeAssocShortLater:
            if (!run.inside(longOid(entry + 4))) {
                memset(entry, 0, kAssocEntry);
                cleared = true;
            }
            break;
        case ftmShapeAssocEnd:
        case ftmShapeAssocProp:
            if (rule->assoc == nullptr) return false;
            // Renumbers the entry in place with the full new number and keeps its reference.
            putWord32(entry, rule->assoc->number);
            dyn->changed = 1;
            if (rule->opcode == ftmShapeAssocProp) dyn->propagating = 1;
            break;
        default: break;
        }
    }
    // A rebuilt array can turn out the same as the old one, for instance when the rule drops
    // outside references and there are none. It is then freed and the old array is carried over.
    if (cleared || dyn->changed) return writeAssocs(run, dyn);
    freeCopy(r, assocBytes(word32(r + 4)));
    dyn->rebuilt = nullptr;
    return true;
}

/* Where the new blocks of the varray list wait while the steps run: kept
 * per run, since the program is shared by every session. */
struct KeptBlocks {
    // Sixteen pointers fit without a heap allocation. As at may point into this very struct, a
    // KeptBlocks must not be copied.
    fomVCB *inline_[16];
    std::vector<fomVCB *> more;
    fomVCB **at;
    explicit KeptBlocks(uint32_t n) : at(inline_) {
        if (n > 16) {
            more.resize(n);
            at = more.data();
        }
    }
};

}  // namespace

extern "C" {

// Saves the new varray blocks, runs the steps, settles the association array and then puts the
// blocks back. Offsets in prog count from oldBytes and newBytes. A nested call must pass dynamic;
// a top-level call uses its own state and ignores it. After fomFailure the new bytes may be partly
// filled.
fomResult fomExecuteShapingProg(const fsmOID *oid, fomOCB *oldOcb, void *oldBytes, void *newBytes,
                                uint32_t oldBound, uint32_t newBound, const ftmShapingProg *prog,
                                int inMemoryOnly, int level, fomDynamicAssoc *dynamic) {
    if (prog == nullptr) return fomFailure;
    fomDynamicAssoc top{};
    const bool isTop = level == fomShapeTopLevel;
    Run run{oid,
            oldOcb,
            static_cast<uint8_t *>(oldBytes),
            static_cast<uint8_t *>(newBytes),
            oldBound,
            newBound,
            inMemoryOnly,
            isTop ? &top : dynamic};
    if (run.dyn == nullptr) return fomFailure;

    // 1. The new blocks the activation placed at the moves' new offsets.
    KeptBlocks kept(prog->nVArrayMoves);
    // Must happen before the steps, because a plain copy may overwrite these member words with
    // pointers to the old blocks.
    for (uint32_t j = 0; j < prog->nVArrayMoves; ++j) {
        const ftmShapingElement &m = prog->varrayMoves[j];
        // A move beyond the bound is recorded as null and skipped at the end.
        kept.at[j] = within(m.newOffset, fomVarrayWordSize, newBound) ? vcbAt(newBytes, m.newOffset)
                                                                      : nullptr;
    }
    // 2. The association arrays of the old and the new bytes.
    if (isTop) {
        const ftmEntry *oldShape = fomOCBShape(oldOcb);
        const ftmEntry *newShape = prog->target;
        // The association array is recognised by position: it is the shape's first varray and lies
        // at ftmDefaultVarrayOffset. Nested runs leave this to the top level and use what it
        // found.
        if (oldShape->shape.nVArray > 0 && oldShape->shape.offset[0] == ftmDefaultVarrayOffset)
            top.oldVcb = vcbAt(oldBytes, ftmDefaultVarrayOffset);
        if (newShape->shape.nVArray > 0 && newShape->shape.offset[0] == ftmDefaultVarrayOffset)
            top.newVcb = vcbAt(newBytes, ftmDefaultVarrayOffset);
        if (top.oldVcb != nullptr && top.oldVcb->handle.slot != fomVarrayAbsent) {
            // Nothing has been built or changed at this point, so the failure needs no clean-up.
            if (fomOpenVar(top.oldVcb, nullptr) != fomSuccess) return fomFailure;
            top.oldArray = static_cast<uint8_t *>(top.oldVcb->handle.pObject);
        }
    }
    auto failed = [&]() {
        // Nested runs just report failure upwards; the top-level run owns the rebuilt array and
        // frees it once.
        if (isTop && top.rebuilt != nullptr)
            freeCopy(top.rebuilt, assocBytes(word32(top.rebuilt + 4)));
        // Changes to stored varrays are not undone here, so the session is marked as having to
        // abort.
        if (isTop && top.storageChanged) fsmSetAbortFlag(fsmMustAbort);
        return fomFailure;
    };
    // 3. The steps.
    for (uint32_t j = 0; j < prog->nElements; ++j)
        if (!run.step(prog->elements[j])) return failed();
    // 4. The association pass.
    if (isTop && !assocPass(run, prog, &top)) return failed();
    // 5. The varrays the plain copies carried: each new member gets its own
    // block back, which takes the old block's varray.
    bool skipped = false;
    for (uint32_t j = 0; j < prog->nVArrayMoves; ++j) {
        const ftmShapingElement &m = prog->varrayMoves[j];
        if (kept.at[j] == nullptr) continue;
        // Restores the pointer that a plain copy may have replaced. Without it the old and new
        // objects would share one block.
        putVcbAt(newBytes, m.newOffset, kept.at[j]);
        // The new block already holds the rewritten array, so the old one must not take its place.
        // The flag limits this to the first such move.
        if (isTop && top.written && m.oldOffset == ftmDefaultVarrayOffset && !skipped) {
            skipped = true;
            continue;
        }
        if (!within(m.oldOffset, fomVarrayWordSize, oldBound)) continue;
        fomVCB *from = vcbAt(oldBytes, m.oldOffset);
        // Leaves the old block marked absent, so the varray has one owner again.
        if (from != nullptr) takeOver(from, kept.at[j]);
    }
    return fomSuccess;
}

// Looks up the program for this pair of shapes and runs it at the top level, with both shapes'
// local sizes as bounds. Without a program it reports an error and leaves the bytes untouched.
fomResult fomConvertObjShape(const fsmOID *oid, fomOCB *oldOcb, ftmEntry *oldShape,
                             ftmEntry *newShape, void *oldBytes, void *newBytes, int inMemoryOnly) {
    ftmShapingProg *prog = nullptr;
    if (ftmGetShapingProg(oldShape, newShape, &prog) != ftmOK || prog == nullptr) {
        fomErr(fomMsgNoShapingProgram, int(oldShape->typeN));
        return fomFailure;
    }
    return fomExecuteShapingProg(oid, oldOcb, oldBytes, newBytes, oldShape->local_size,
                                 newShape->local_size, prog, inMemoryOnly, fomShapeTopLevel,
                                 nullptr);
}

/* ---- Primitive values ---------------------------------------------------------------------- */

fomResult fomConvPrimitive(const void *source, void *target, uint32_t sourceType,
                           uint32_t targetType) {
    const uint32_t from = sourceType & ftmAtTypeMask, to = targetType & ftmAtTypeMask;
    // Codes up to ftmAtFloat64, and ftmAtInt64, are converted; other codes are refused before the
    // target is written.
    auto basic = [](uint32_t c) { return c <= ftmAtFloat64 || c == ftmAtInt64; };
    if (!basic(from) || !basic(to)) return fomFailure;
    const bool fromUnsigned = (sourceType & ftmAtUnsigned) != 0;
    const bool toUnsigned = (targetType & ftmAtUnsigned) != 0;
    const bool fromFloat = from == ftmAtFloat32 || from == ftmAtFloat64;
    const bool toFloat = to == ftmAtFloat32 || to == ftmAtFloat64;
    const uint8_t *src = static_cast<const uint8_t *>(source);
    double real = 0;
    uint64_t bits = 0;  // an integer value, sign-extended or zero-extended to 64 bits
    if (fromFloat) {
        if (from == ftmAtFloat32) {
            float f;
            memcpy(&f, src, sizeof f);
            real = f;
        } else {
            memcpy(&real, src, sizeof real);
        }
    } else {
        // The value lands in the low bytes of a zeroed word, which relies on little-endian order
        // and leaves it zero-extended.
        const size_t width = _at_sizes[from];
        uint64_t raw = 0;
        memcpy(&raw, src, width);
        // Signed values get their upper bits filled. The 2-byte value 0xFFFE has bit 15 set and
        // becomes -2. The width test avoids a shift by 64, which is undefined.
        if (!fromUnsigned && width < 8 && (raw >> (width * 8 - 1)) & 1)
            raw |= ~uint64_t(0) << (width * 8);
        bits = raw;
    }
    if (toFloat) {
        // The same 64 bits are read as signed or unsigned according to the source: all ones is -1
        // for one and about 1.8e19 for the other.
        if (!fromFloat) real = fromUnsigned ? double(bits) : double(int64_t(bits));
        if (to == ftmAtFloat32) {
            const float f = float(real);
            memcpy(target, &f, sizeof f);
        } else {
            memcpy(target, &real, sizeof real);
        }
        return fomSuccess;
    }
    if (fromFloat) {
        // Toward zero; NaN gives 0 and values beyond the 64-bit range their
        // nearest end (a plain cast of them would be undefined).
        const double t = trunc(real);
        if (isnan(t)) {
            bits = 0;
        } else if (to == ftmAtInt64 && toUnsigned) {
            // Unsigned 64-bit targets have a range of their own: -3.5 gives 0, and 2 to the 64th
            // or more gives the largest value.
            bits = t <= 0 ? 0 : t >= 18446744073709551616.0 ? ~uint64_t(0) : uint64_t(t);
        } else {
            // Other targets, unsigned ones included, go through a signed 64-bit value that is cut
            // to width below.
            const int64_t v = t <= -9223372036854775808.0  ? INT64_MIN
                              : t >= 9223372036854775808.0 ? INT64_MAX
                                                           : int64_t(t);
            bits = uint64_t(v);
        }
    }
    // Just the low bytes are stored, so a value too wide for the target wraps instead of stopping
    // at its limit: 70000 in 2 bytes becomes 70000 - 65536 = 4464.
    memcpy(target, &bits, _at_sizes[to]);
    return fomSuccess;
}

/* ---- Writing new varrays ------------------------------------------------------------------------ */

fomResult makeVCBResize(fomVCB *oldVcb, fomVCB *newVcb, void *bytes, uint32_t length,
                        uint32_t storedSize) {
    // A varray not opened yet is opened first, so that the next test sees its real slot. Bytes is
    // used up on each path through this function: freed, or kept as the new block's content.
    if (oldVcb != nullptr && oldVcb->handle.slot == fomVarrayNotOpen &&
        fomOpenVar(oldVcb, nullptr) != fomSuccess) {
        freeCopy(bytes, length);
        return fomFailure;
    }
    // There is no stored varray to take over, so a new one of storedSize is created and filled.
    if (oldVcb == nullptr || oldVcb->handle.slot >= fomVarrayInMemory) {
        if (fomNewVar(newVcb, storedSize, length) != fomSuccess) {
            freeCopy(bytes, length);
            return fomFailure;
        }
        memcpy(newVcb->handle.pObject, bytes, length);
        freeCopy(bytes, length);
        return fomSuccess;
    }
    // The new block takes the old varray's slot, whose content is then
    // the caller's: the old copy goes and the slot gets the new size.
    if (fsmIsObjectCopiedOutP(&oldVcb->handle, fsmGetWS())) {
        // The size is worked out while the old content is still in place, and the content is freed
        // before the mark is taken off.
        uint32_t oldMem = 0;
        fomCalculateVarraySize(oldVcb, nullptr, nullptr, nullptr, nullptr, &oldMem, 1);
        freeCopy(oldVcb->handle.pObject, oldMem);
        fsmMarkCopiedBack(&oldVcb->handle);
    }
    // Remembered now because takeOver clears the old handle, and the links below still need the
    // old buffer.
    fsmBC *oldBuffer = oldVcb->handle.pBc;
    takeOver(oldVcb, newVcb);
    // The resize works on a copy of the handle, so the block keeps its earlier one if the call
    // fails.
    fsmHandle h = newVcb->handle;
    const fsmResult r = fsmResizeVar(nullptr, int(storedSize), &h, 0, nullptr);
    // fsmEnd counts as success here along with fsmOK.
    if (r != fsmOK && r != fsmEnd) {
        freeCopy(bytes, length);
        fomErr(fomMsgVarrayResize);
        return fomFailure;
    }
    newVcb->handle.slot = h.slot;
    newVcb->handle.pBc = h.pBc;
    newVcb->handle.pObject = h.pObject;
    // A resize can move the varray to another buffer. The block is linked under its buffer, so it
    // must leave the old one's list and join the new one's.
    if (h.pBc != oldBuffer) {
        fomUnlinkVCB2(newVcb, oldBuffer);
        fomLinkVCB2(newVcb, h.pBc);
    }
    // If the varray can be used where it lies, its bytes are copied in and the buffer is freed.
    // Otherwise the buffer itself becomes the copied-out content and must stay allocated.
    if (fomVarrayInPlace(newVcb, storedSize, length, h.pObject)) {
        memcpy(h.pObject, bytes, length);
        freeCopy(bytes, length);
    } else {
        fsmMarkCopiedOut(&newVcb->handle, bytes);
    }
    return fomSuccess;
}

fomResult makeVCBAsCopiedOut(fomOCB *, fomVCB *, fomVCB *newVcb, void *bytes) {
    // Cannot fail and does not touch storage. The block now holds the buffer, which
    // fomReleaseInMemoryVarray frees later.
    newVcb->handle.slot = fomVarrayInMemory;
    newVcb->handle.pBc = nullptr;
    newVcb->handle.pObject = bytes;
    return fomSuccess;
}

void fomReleaseInMemoryVarray(fomVCB *vcb) {
    // Blocks in other states are left alone, so a second call on the same block does nothing.
    if (vcb->handle.slot != fomVarrayInMemory) return;
    uint32_t memSize = 0;
    // Worked out before the handle is cleared. It has to equal the size the buffer was allocated
    // with, as freeCopy requires.
    fomCalculateVarraySize(vcb, nullptr, nullptr, nullptr, nullptr, &memSize, 1);
    freeCopy(vcb->handle.pObject, memSize);
    vcb->handle.slot = fomVarrayAbsent;
    vcb->handle.pObject = nullptr;
}

}  // extern "C"
