// Member layouts: the architecture table, completing an entry (counts, lists
// and the local layout), sizes on every architecture, VArray element sizes,
// promoted VArrays and base offsets.
#include <stdio.h>
#include <string.h>

#include <vector>

#include "platform/feh.h"
#include "platform/fos.h"
#include "types/ftm.h"
#include "types/ftm_err.h"
#include "types/ftm_internal.h"

using namespace ftm;

namespace {

// One architecture record: the pairs are (alignment, size); INT8 is 1/1 and
// UNION 0/0 everywhere, INT32 and FLOAT32 share a pair, so do the three
// pointer types.
constexpr fcvArch arch(int type, int layoutClass, int rule, const char *name, fcvAlignPair i16,
                       fcvAlignPair i32, fcvAlignPair f64, fcvAlignPair ptr, fcvAlignPair st,
                       fcvAlignPair ebc, fcvAlignPair i64) {
    // The list order is the layout type numbering: every reader indexes aligns by the type code,
    // so a new type needs its place here and in fcvNumLayoutTypes together.
    return fcvArch{type,
                   layoutClass,
                   rule,
                   name,
                   {{1, 1}, i16, i32, i32, f64, ptr, ptr, ptr, st, ebc, {0, 0}, i64}};
}

constexpr uint32_t roundUp(uint32_t value, uint32_t to) {
    // The test for 0 and 1 keeps the zero alignments of UNION and EMPTY_BASE_CLASS from dividing
    // by zero. The division also allows an alignment that is no power of two; 10 rounded to 8
    // gives 17 / 8 * 8 = 16.
    return to <= 1 ? value : (value + to - 1) / to * to;
}

// The VArray header entry and its one record: the control word, as wide as
// an INT16 pair and aligned like a pointer on every architecture. Made and
// laid out at process start (buildVArrayEntry), constant afterwards.
ftmEntry *varray_entry = nullptr;
ftmAlignData varrayHeaderRecord = {
    ftmAtArray | ftmAtInt16, nullptr, 2, nullptr, nullptr, 0, 0, nullptr};
// The pointer bit is here although the header holds no pointer: it raises the alignment, so on a
// type with 8-byte pointers the 4 data bytes are padded to a header of 8.
const uint32_t kVArrayHeaderMask = ftmMaskBit(ftmAtInt16) | ftmMaskBit(ftmAtStructPtr) |
                                   ftmMaskBit(ftmAtStruct);

// The offset tables of transient classes by type number, made on first
// request. Guard: the type manager's critical section.
fst_table *offsetTableMap = nullptr;

bool validArch(int machType) { return machType >= 0 && machType < fvcvNumMachTypes; }

// A base whose entry holds a virtual-table pointer anywhere: the compiler
// may place what follows it in its tail padding.
bool dynamicBase(const ftmAlignData &a) {
    return isBase(a) && a.struct_ref != nullptr && a.struct_ref->nVTables > 0;
}

// The order in which an entry's records are laid out on an architecture. On
// the local type an entry without a virtual-table pointer of its own lays its
// first base with one out first when a non-empty base precedes it: that base
// becomes the primary base at offset 0.
std::vector<uint32_t> layoutOrder(const ftmEntry *e, int machType) {
    // The result holds declared indexes, not positions. Callers that test for index 0 therefore
    // mean the first declared record, even where another one is laid out before it.
    std::vector<uint32_t> order(e->nAligns);
    for (uint32_t i = 0; i < e->nAligns; ++i) order[i] = i;
    if (machType != ftmLocalMachType || (e->flags & ftmFlagHasVTable)) return order;
    bool nonEmptyBefore = false;
    for (uint32_t i = 0; i < e->nAligns; ++i) {
        const ftmAlignData &a = e->aligns[i];
        // Bases stand before the members in the records, so the first member ends the search.
        if (!isBase(a)) break;
        if (dynamicBase(a)) {
            if (nonEmptyBefore) {
                // With bases A (has data, no virtual table) and B (has one), the order 0, 1, 2
                // becomes 1, 0, 2. If A is empty, the declared order stays, as A takes no room in
                // front of B.
                order.erase(order.begin() + i);
                order.insert(order.begin(), i);
            }
            break;
        }
        // The empty flag is set by the base's own layout, so the answer is right once the bases
        // have been processed. A base without an entry counts as non-empty.
        if (a.struct_ref == nullptr || !(a.struct_ref->flags & ftmFlagIsEmpty))
            nonEmptyBefore = true;
    }
    return order;
}

// Alignment of an entry on an architecture: the worst case of its mask and,
// on the local type, at least 8 when it holds an INT64.
uint32_t entryAlign(const ftmEntry *e, int machType) {
    uint32_t align = ftmWorstCaseAlign(ftmEntryMask(e), machType);
    // localLayout enters just the types below UNION in the mask, and INT64 is numbered above it.
    // Its alignment would be lost without this flag, which preProcess also carries up from
    // embedded structs.
    if (machType == ftmLocalMachType && (e->flags & ftmFlagHasInt64) && align < 8) align = 8;
    return align;
}

// Nesting of size computations: embedded structs that embed each other
// without having been through ftmProcessEntry end here, not in the stack.
// Per thread, so no guard.
thread_local int sizeDepth = 0;
// The same limit ends the walk through nested bases in findOffsetIn.
enum { kMaxSizeDepth = 256 };

// Clearing each pointer after the free lets preProcess call this on an entry whose earlier layout
// failed, without freeing a list twice. The counts in the shape are left as they are.
void freeLists(ftmEntry *e) {
    ftmObjectShape &s = e->shape;
    fosFree(s.offset);
    fosFree(s.swizzle_prog);
    fosFree(s.inline_assocs);
    fosFree(s.oid_fields);
    fosFree(e->varrays);
    s.offset = nullptr;
    s.swizzle_prog = nullptr;
    s.inline_assocs = nullptr;
    s.oid_fields = nullptr;
    e->varrays = nullptr;
}

// A count of zero succeeds with a null list, so null alone does not mean failure. Readers must go
// by the count before they touch the list.
template <typename T> bool allocList(T *&list, uint32_t count) {
    list = nullptr;
    if (count == 0) return true;
    list = static_cast<T *>(fosCalloc(count, sizeof(T)));
    return list != nullptr;
}

// Counts what localLayout will append, so that each list can be allocated once at its exact
// length. Embedded structs are processed first, since their counts are multiplied into this
// entry's. The counting rules here and the appending rules there must match, or ListFill::complete
// rejects the entry.
int preProcess(ftmEntry *e) {
    uint32_t nVArray = 0, nVTables = 0, nOids = 0, nInlines = 0;
    if (e->flags & ftmFlagHasVTable) {
        nVTables = 1;
        e->flags |= ftmFlagHasVirtualMember;
    }
    // Worked out anew from the members below, so a repeated run does not keep an old answer.
    e->flags &= ~ftmFlagHasInt64;
    bool assigned = false;
    for (uint32_t p = 1; p <= e->nAligns; ++p) {
        ftmAlignData &a = e->aligns[p - 1];
        // Ids are positions counted from 1; ftmMemberAlign finds members by them. Hardwired
        // entries are numbered whatever they hold, other entries where the id is 0. Once a
        // position has been handed out, a preset id further on ends the layout, because the two
        // could clash.
        if ((e->flags & ftmFlagHardwired) || a.id == 0) {
            a.id = p;
            assigned = true;
        } else if (assigned) {
            signalRecord(fvErrorLevelFatal, ftmeInitError,
                         "entry with both assigned and unassigned member id's");
            return 0;
        }
        // An entry's own virtual-table pointer is told by ftmFlagHasVTable and placed by the
        // architecture's rule, so it may not appear as a member record too.
        if (a.type & ftmAtVTable) {
            signalRecord(fvErrorLevelFatal, ftmeInitError, "AT_IS_VTABLE field found??");
            return 0;
        }
        const bool varray = (a.type & ftmAtVArray) != 0;
        if (varray) nVArray += a.array_size;
        // Identifiers in a VArray's elements are not counted, as the elements are not part of the
        // object's own layout. An inline association is counted even when the member is a VArray.
        if (a.type & ftmAtInline) nInlines += a.array_size;
        else if (!varray && (a.type & (ftmAtLongOid | ftmAtShortOid))) nOids += a.array_size;
        // The element struct of a VArray is not processed here. A type may thus hold a VArray of
        // itself, which would otherwise run into the in-process check of ftmProcessEntry.
        if (varray) continue;
        if (code(a.type) == ftmAtInt64) e->flags |= ftmFlagHasInt64;
        if (code(a.type) == ftmAtStruct) {
            ftmEntry *s = a.struct_ref;
            // A null reference and a struct that embeds itself are both turned down by this call.
            if (ftmProcessEntry(s) != ftmOK) return 0;
            // An array of 3 structs with 2 VArrays each adds 6. A plain member must carry an array
            // size of 1, because the array bit is not looked at here.
            nVArray += a.array_size * s->shape.nVArray;
            nVTables += a.array_size * s->nVTables;
            nOids += a.array_size * s->shape.num_oids;
            nInlines += a.array_size * s->shape.num_inlines;
            if (s->flags & ftmFlagHasInt64) e->flags |= ftmFlagHasInt64;
        }
    }
    // Lists left by an earlier attempt go before new ones are allocated over their pointers.
    freeLists(e);
    ftmObjectShape &shape = e->shape;
    shape.nVArray = nVArray;
    shape.num_oids = nOids;
    shape.num_inlines = nInlines;
    shape.swizzle_prog_length = nVTables;
    e->nVTables = nVTables;
    const bool withOids = e != varray_entry;
    if (!allocList(shape.offset, nVArray) || !allocList(e->varrays, nVArray) ||
        !allocList(shape.inline_assocs, nInlines) ||
        !allocList(shape.oid_fields, withOids ? nOids : 0) ||
        !allocList(shape.swizzle_prog, nVTables)) {
        freeLists(e);
        signalRecord(fvErrorLevelFatal, ftmeOutOfMemory);
        return 0;
    }
    return ftmOK;
}

// Appends to the entry's lists, never past their counted lengths; an
// overflow is reported once the walk ends.
struct ListFill {
    ftmEntry *e;
    uint32_t varrays = 0, inlines = 0, oids = 0, steps = 0;
    bool overflow = false;

    // The offset list and the record list run in parallel: index n in both describes the same
    // VArray.
    void varray(uint32_t offset, const ftmVArrayAlignData &record) {
        if (varrays >= e->shape.nVArray) {
            overflow = true;
            return;
        }
        e->shape.offset[varrays] = offset;
        e->varrays[varrays++] = record;
    }
    void inlinePair(ftmAssocShape *assoc, uint32_t offset) {
        if (inlines >= e->shape.num_inlines) {
            overflow = true;
            return;
        }
        e->shape.inline_assocs[inlines++] = {assoc, offset};
    }
    // Keeps a pointer to the member record rather than a copy. For an identifier inside an
    // embedded struct it points into that struct's records, which must live as long as this list.
    void oid(ftmAlignData *align, uint32_t offset) {
        if (oids >= e->shape.num_oids || e->shape.oid_fields == nullptr) {
            overflow = true;
            return;
        }
        e->shape.oid_fields[oids++] = {align, offset};
    }
    void step(uint8_t kind, uint32_t offset, uintptr_t address) {
        if (steps >= e->shape.swizzle_prog_length) {
            overflow = true;
            return;
        }
        e->shape.swizzle_prog[steps++] = {kind, offset, address};
    }
    // Too few entries are as wrong as too many: readers walk the lists by the counts in the shape
    // and would take zeroed slots for real ones.
    bool complete() const {
        const ftmObjectShape &s = e->shape;
        return !overflow && varrays == s.nVArray && inlines == s.num_inlines &&
               (oids == s.num_oids || e == varray_entry) && steps == s.swizzle_prog_length;
    }
};

// Places the records one after another at the running offset h, writes each offset back into its
// record and fills the lists from preProcess. Flags, alignment and sizes follow once the end is
// known. Embedded structs must already be laid out, since their sizes, masks and lists are read
// here.
int localLayout(ftmEntry *e) {
    const int local = ftmLocalMachType;
    const fcvArch &arch = fcvArchs[local];
    const uint32_t pointerAlign = arch.aligns[ftmAtStructPtr].align;
    const uint32_t pointerSize = arch.aligns[ftmAtStructPtr].size;
    const int rule = arch.vptrRule;
    const bool hasVTable = (e->flags & ftmFlagHasVTable) != 0;

    uint32_t h = 0;
    // The mask gathers the layout types met on the way and later decides the alignment. It starts
    // with STRUCT, so the architecture's minimum for structs always applies.
    uint32_t mask = e == varray_entry ? kVArrayHeaderMask : ftmMaskBit(ftmAtStruct);
    bool placed = false;
    // Stays false while just empty bases without storage were met; it decides whether this entry
    // is itself empty.
    bool content = false;
    ListFill fill{e};
    e->flags &= ~(ftmFlagHasDoubleFirst | ftmFlagDoubleFirstXlc);

    // Records a swizzle step along with the space, which accounts for the one that preProcess
    // counted for ftmFlagHasVTable. The mask change gives the entry pointer alignment.
    auto placeVTable = [&] {
        h = roundUp(h, pointerAlign);
        fill.step(ftmSwizzleVTable, h, 0);
        h += pointerSize;
        mask |= vtMask;
        placed = true;
    };

    // Rule 3 puts the pointer before everything, rule 2 in front of the first member that is not a
    // base, rule 1 behind the last record. For one INT32 with 4-byte pointers, rule 3 gives
    // pointer 0 and member 4, rule 1 the reverse. ftmComputeSizeAndAlign has to place it at the
    // same points.
    if (hasVTable && (rule == 3 || (rule == 2 && e->nAligns == 0))) placeVTable();

    for (uint32_t i : layoutOrder(e, local)) {
        ftmAlignData &a = e->aligns[i];
        if (rule == 2 && hasVTable && !placed && !isBase(a)) placeVTable();
        uint32_t length;
        uint32_t advance;  // what h grows by, when not length x array size
        bool counts = true;
        if (a.type & ftmAtVArray) {
            // Before the layout a VArray record describes its elements: type and struct reference
            // of the element, and in the offset field the length of an element that is an array.
            // All three are read first, because the record is then rewritten to describe the
            // header.
            const uint32_t former = a.type;
            const uint32_t elementArray = a.offset;
            ftmEntry *elementEntry = a.struct_ref;
            // The identifier bits are dropped here, so the test further down appends no identifier
            // for a VArray, just as preProcess counted none.
            a.type = ftmAtVArray | ftmAtStruct | (former & (ftmAtArray | ftmAtInline));
            a.struct_ref = varray_entry;
            if (ftmProcessEntry(varray_entry) != ftmOK) return 0;
            // After an INT8 member, a VArray array of two on Linux x86-64 has its headers at 8 and
            // 16: h goes from 1 to 8, and each header takes 8 bytes.
            h = roundUp(h, varray_entry->local_align);
            length = varray_entry->local_size;
            for (uint32_t j = 0; j < a.array_size; ++j) {
                ftmVArrayAlignData record = {};
                record.align = a;
                // Restores the element's view in the copy. With INT32 elements and 4 in the offset
                // field, the record says array of 4 INT32, and varrayElementSize makes 16 of it on
                // the local type. Without an array length the count is 1.
                record.align.type = (former & ~(ftmAtVArray | ftmAtArray)) |
                                    (elementArray ? ftmAtArray : 0);
                record.align.array_size = elementArray ? elementArray : 1;
                record.align.struct_ref = elementEntry;
                record.align.offset = h + j * length;
                fill.varray(h + j * length, record);
            }
            mask |= ftmEntryMask(varray_entry);
            advance = length * a.array_size;
        } else if (code(a.type) == ftmAtStruct) {
            ftmEntry *s = a.struct_ref;
            if (s == nullptr || !(s->flags & ftmFlagProcessed)) {
                signalRecord(fvErrorLevelFatal, ftmeLoadProblem, static_cast<int>(e->typeN));
                return 0;
            }
            // Carried up through every level; the check after the loop then demands at least one
            // swizzle step for such an entry.
            if (s->flags & ftmFlagHasVirtualMember) e->flags |= ftmFlagHasVirtualMember;
            length = s->local_size;
            // Such a base takes no bytes and does not count as content, so a class with nothing
            // but empty bases is empty too. Where the architecture gives empty bases a size, the
            // base is laid out like any struct.
            if (isBase(a) && (s->flags & ftmFlagIsEmpty) &&
                arch.aligns[ftmAtEmptyBaseClass].size == 0) {
                length = 0;
                counts = false;
            }
            h = roundUp(h, s->local_align);
            mask |= ftmEntryMask(s);
            // Two flags follow what comes first: a leading FLOAT64 in a base does not set
            // ftmFlagHasDoubleFirst, but ftmFlagDoubleFirstXlc passes through bases and members
            // alike. They matter for the final rounding on types 6 and 12.
            if (i == 0) {
                if (isBase(a) || !(s->flags & ftmFlagHasDoubleFirst))
                    e->flags &= ~ftmFlagHasDoubleFirst;
                else e->flags |= ftmFlagHasDoubleFirst;
                if (s->flags & ftmFlagDoubleFirstXlc) e->flags |= ftmFlagDoubleFirstXlc;
            }
            // Copies the lists of the embedded struct once per array element, moved to where that
            // element lies. For a struct of 24 bytes with a VArray at 8, an array of 2 placed at
            // 16 yields VArrays at 24 and 48.
            for (uint32_t j = 0; j < a.array_size; ++j) {
                const uint32_t shift = h + j * s->local_size;
                for (uint32_t k = 0; k < s->shape.nVArray; ++k) {
                    ftmVArrayAlignData record = s->varrays[k];
                    // The record carries its offset a second time, so both must move by the same
                    // shift.
                    record.align.offset += shift;
                    fill.varray(s->shape.offset[k] + shift, record);
                }
                for (uint32_t k = 0; k < s->shape.num_oids && s->shape.oid_fields; ++k)
                    fill.oid(s->shape.oid_fields[k].align, s->shape.oid_fields[k].offset + shift);
                for (uint32_t k = 0; k < s->shape.num_inlines; ++k)
                    fill.inlinePair(s->shape.inline_assocs[k].assoc,
                                    s->shape.inline_assocs[k].offset + shift);
                for (uint32_t k = 0; k < s->shape.swizzle_prog_length; ++k) {
                    const ftmSwizzleStep &step = s->shape.swizzle_prog[k];
                    fill.step(step.kind, step.offset + shift, step.address);
                }
            }
            // After a base with a virtual-table pointer the next member may
            // sit in that base's tail padding: continue from its data size.
            advance = dynamicBase(a) ? s->local_dsize : length * a.array_size;
        } else {
            const uint32_t t = code(a.type);
            // The type code indexes the architecture's pairs, so it is checked before the first
            // use.
            if (t >= fcvNumLayoutTypes) {
                signalRecord(fvErrorLevelFatal, ftmeLoadProblem, static_cast<int>(e->typeN));
                return 0;
            }
            h = roundUp(h, arch.aligns[t].align);
            length = arch.aligns[t].size;
            // UNION and the types numbered above it get no bit in the mask; INT64 reaches the
            // alignment through its flag.
            if (t < ftmAtUnion) mask |= ftmMaskBit(t);
            if (i == 0 && t == ftmAtFloat64)
                e->flags |= ftmFlagHasDoubleFirst | ftmFlagDoubleFirstXlc;
            advance = length * a.array_size;
        }
        if (counts) content = true;

        // A VArray keeps its inline bit through the rewrite above and so arrives here as well.
        // Arrays are refused because one member gives one pair of association and offset.
        if (a.type & ftmAtInline) {
            if (a.type & ftmAtArray) {
                signalRecord(fvErrorLevelFatal, ftmeInitError,
                             "found array of inline associations??");
                return 0;
            }
            if (a.assoc != nullptr && a.assoc->is_bidirectional) ftmFindInverseOfAssoc(a.assoc);
            fill.inlinePair(a.assoc, h);
        } else if (a.type & (ftmAtLongOid | ftmAtShortOid)) {
            for (uint32_t j = 0; j < a.array_size; ++j) fill.oid(&a, h + j * length);
        }
        // For a VArray this overwrites the element's array length, which has been saved in its
        // records by now. From here on the field means the member's place in the local layout.
        a.offset = h;
        h += advance;
    }

    // Must be settled before an empty entry is given its one byte below, as the size no longer
    // shows the difference afterwards.
    if (!content && !hasVTable) e->flags |= ftmFlagIsEmpty;
    if (rule == 1 && hasVTable) placeVTable();

    if (!fill.complete() ||
        ((hasVTable || (e->flags & ftmFlagHasVirtualMember)) && fill.steps == 0)) {
        signalRecord(fvErrorLevelFatal, ftmeOffsetsLength);
        return 0;
    }

    // In C++ an object takes at least one byte, so that array elements have distinct addresses.
    if (h == 0) {
        h = 1;
        mask |= ftmMaskBit(ftmAtInt8);
    }
    // The mask has to be in the flags before entryAlign is called, because that function reads it
    // from there.
    e->flags = (e->flags & ~ftmFlagMaskBits) | ((mask << ftmFlagMaskShift) & ftmFlagMaskBits);
    // The size without tail padding. A class with a virtual-table pointer and an INT32 has 12 here
    // and 16 as its local size on Linux x86-64; an INT32 of a derived class then goes to 12.
    e->local_dsize = h;
    const uint32_t align = entryAlign(e, local);
    e->local_align = align;
    ftmArchSize &record = e->sizes[local];
    record.align = static_cast<uint8_t>(align);
    // Cleared before the rounding below, which would otherwise treat a FLOAT64 behind the
    // virtual-table pointer as leading.
    if (hasVTable) e->flags &= ~ftmFlagDoubleFirstXlc;
    uint32_t size = roundUp(h, align);
    record.unpadded = size;
    // These two types align FLOAT64 to 4 but round a struct that begins with one to 8. FLOAT64 and
    // INT32 make 12 bytes: unpadded stays 12, size becomes 16.
    if (((e->flags & ftmFlagHasDoubleFirst) && local == 6) ||
        ((e->flags & ftmFlagDoubleFirstXlc) && local == 12))
        size = roundUp(size, 8);
    record.size = size;
    e->local_size = size;

    // Both stored sizes are worked out at once, which also sets shape.size, the room for the
    // object in its stored form.
    ftmComputeSizeAndAlign(e, ftmDatabaseMachTypeOne);
    ftmComputeSizeAndAlign(e, ftmDatabaseMachTypeTwo);
    return ftmOK;
}

}  // namespace

namespace ftm {

void releaseLayoutLists(ftmEntry *entry) {
    // The counts in the shape stay, so the lists must not be walked again until preProcess has
    // made new ones.
    if (entry != nullptr) freeLists(entry);
}

uint32_t varrayElementSize(const ftmAlignData &a, int machType) {
    uint32_t size;
    if (code(a.type) == ftmAtStruct && a.struct_ref != nullptr) {
        // The struct's size is made on demand here, since the layout of the owner does not visit
        // the elements of a VArray. An unknown type code gives 0.
        ftmComputeSizeAndAlign(a.struct_ref, machType);
        size = a.struct_ref->sizes[machType].size;
    } else {
        const uint32_t t = code(a.type);
        size = t < fcvNumLayoutTypes ? static_cast<uint32_t>(fcvArchs[machType].aligns[t].size) : 0;
    }
    if (a.type & ftmAtArray) size *= a.array_size;
    return size;
}

}  // namespace ftm

namespace {

// Searches depth first in declared order, so with a base that occurs twice the first one found
// wins. Offsets add up on the way back: A at 8 in B and B at 16 in D give 24. They are local
// offsets, valid once the entries are laid out.
bool findOffsetIn(const ftmEntry *e, uint32_t wanted, uint32_t &offset, int depth) {
    if (e->typeN == wanted) {
        offset = 0;
        return true;
    }
    if (depth > kMaxSizeDepth) return false;
    for (uint32_t i = 0; i < e->nAligns; ++i) {
        const ftmAlignData &a = e->aligns[i];
        if (!isBase(a)) break;
        uint32_t inner = 0;
        if (a.struct_ref != nullptr && findOffsetIn(a.struct_ref, wanted, inner, depth + 1)) {
            offset = a.offset + inner;
            return true;
        }
    }
    return false;
}

}  // namespace

namespace ftm {

// Needs the architecture table, so ftmInitArchs has to run first. A second call finds the entry in
// place and returns as soon as it sees it processed.
int buildVArrayEntry() {
    if (varray_entry == nullptr) {
        varray_entry = ftmNewUnlistedEntry();
        if (varray_entry == nullptr) return 0;
        varray_entry->typeN = 999;
        varray_entry->nAligns = 1;
        varray_entry->aligns = &varrayHeaderRecord;
        // Without the initialized flag ftmProcessEntry would refuse the entry; the hardwired flag
        // gives its single record the id 1.
        varray_entry->flags = ftmFlagHardwired | ftmFlagInitialized;
        ftmVArrayAlign.struct_ref = varray_entry;
    }
    return ftmProcessEntry(varray_entry);
}

}  // namespace ftm

extern "C" {

// Indexed by layout type, in the same order as the pairs of an architecture record.
const uint32_t _at_sizes[fcvNumLayoutTypes] = {1, 2, 4, 4, 8, 8, 8, 8, 1000, 0, 2000, 8};

// Pairs: INT16, INT32 and FLOAT32, FLOAT64, pointers, STRUCT, EMPTY_BASE_CLASS,
// INT64. Rows 0 to 25 are the stored machine types; 26 is this build's
// layout in memory.
const fcvArch init_archs[] = {
    arch(0, 1, 1, "Sun3 SunOS", {2, 2}, {2, 4}, {2, 8}, {2, 4}, {2, 2}, {1, 1}, {8, 8}),
    arch(1, 3, 1, "DECstation Ultrix", {2, 2}, {4, 4}, {8, 8}, {4, 4}, {1, 1}, {1, 1}, {8, 8}),
    arch(2, 2, 1, "VAX Ultrix", {2, 2}, {4, 4}, {4, 8}, {4, 4}, {1, 1}, {1, 1}, {8, 8}),
    arch(3, 3, 1, "Sun4/SPARC SunOS", {2, 2}, {4, 4}, {8, 8}, {4, 4}, {1, 1}, {1, 1}, {8, 8}),
    arch(4, 3, 1, "EWS4800 EWS_UX", {2, 2}, {4, 4}, {8, 8}, {4, 4}, {1, 1}, {1, 1}, {8, 8}),
    arch(5, 0, 1, "VAX VMS", {1, 2}, {1, 4}, {1, 8}, {1, 4}, {1, 1}, {1, 1}, {8, 8}),
    arch(6, 2, 1, "RS/6000 AIX--cfront C++", {2, 2}, {4, 4}, {4, 8}, {4, 4}, {1, 1}, {1, 1},
         {4, 8}),
    arch(7, 1, 1, "HP9000S300 HP-UX", {2, 2}, {2, 4}, {2, 8}, {2, 4}, {2, 2}, {1, 1}, {8, 8}),
    arch(8, 3, 1, "HP9000S700 HP-UX cfront C++", {2, 2}, {4, 4}, {8, 8}, {4, 4}, {1, 1}, {1, 1},
         {8, 8}),
    arch(9, 0, 1, "80386 MS-DOS--Zortech C++", {1, 2}, {1, 4}, {1, 8}, {1, 4}, {1, 1}, {1, 1},
         {8, 8}),
    arch(10, 3, 1, "SGI IRIS IRIX", {2, 2}, {4, 4}, {8, 8}, {4, 4}, {1, 1}, {1, 1}, {8, 8}),
    arch(11, 2, 1, "Interactive Unix Sys V/386 R3.2", {2, 2}, {4, 4}, {4, 8}, {4, 4}, {1, 1},
         {1, 1}, {4, 8}),
    arch(12, 4, 3, "RS/6000 AIX--xlC C++", {2, 2}, {4, 4}, {4, 8}, {4, 4}, {1, 1}, {0, 0}, {8, 8}),
    arch(13, 5, 3, "386 Win32--MSVC", {2, 2}, {4, 4}, {8, 8}, {4, 4}, {1, 1}, {0, 0}, {8, 8}),
    arch(14, 2, 2, "80386 ??? DOS -- Borland C++", {2, 2}, {4, 4}, {4, 8}, {4, 4}, {1, 1}, {1, 1},
         {4, 8}),
    arch(15, 9, 1, "DEC Alpha OSF1", {2, 2}, {4, 4}, {8, 8}, {8, 8}, {1, 1}, {1, 1}, {8, 8}),
    arch(16, 3, 1, "AViiON DGUX on Motorola 88k", {2, 2}, {4, 4}, {8, 8}, {4, 4}, {1, 1}, {1, 1},
         {8, 8}),
    arch(17, 3, 1, "Alpha VMS", {2, 2}, {4, 4}, {8, 8}, {4, 4}, {1, 1}, {1, 1}, {1, 8}),
    arch(18, 3, 1, "Stratus FTX", {2, 2}, {4, 4}, {8, 8}, {4, 4}, {1, 1}, {1, 1}, {8, 8}),
    arch(19, 3, 1, "SNI RM SINIX", {2, 2}, {4, 4}, {8, 8}, {4, 4}, {1, 1}, {1, 1}, {8, 8}),
    arch(20, 4, 3, "386 IBM OS/2", {2, 2}, {4, 4}, {4, 8}, {4, 4}, {1, 1}, {1, 1}, {8, 8}),
    arch(21, 10, 3, "MacOS 68K", {2, 2}, {2, 4}, {2, 8}, {2, 4}, {2, 2}, {1, 1}, {8, 8}),
    arch(22, 11, 1, "Sun4/SPARC SunOS CXX40", {2, 2}, {4, 4}, {8, 8}, {4, 4}, {1, 1}, {0, 0},
         {8, 8}),
    arch(23, 2, 1, "Linux", {2, 2}, {4, 4}, {4, 8}, {4, 4}, {1, 1}, {1, 1}, {4, 8}),
    arch(24, 5, 3, "HP9000S700 HP-UX ACC", {2, 2}, {4, 4}, {8, 8}, {4, 4}, {1, 1}, {0, 0}, {8, 8}),
    arch(25, 5, 3, "Sun4/SPARC SunOS CXX50", {2, 2}, {4, 4}, {8, 8}, {4, 4}, {1, 1}, {0, 0},
         {8, 8}),
    arch(26, 12, 3, "Linux x86-64", {2, 2}, {4, 4}, {8, 8}, {8, 8}, {1, 1}, {0, 0}, {8, 8}),
};
// Must equal fvcvNumMachTypes, or ftmInitArchTable refuses the whole table; a new row and that
// constant change together.
const int num_init_archs = sizeof init_archs / sizeof init_archs[0];

// The local architecture's pairs, set at process start (ftmInitArchs) and
// constant afterwards.
const fcvAlignPair *ftmLocalAligns = nullptr;

// The member record of a VArray member; its struct reference is set to the
// VArray header entry at process start, constant afterwards.
ftmAlignData ftmVArrayAlign = {
    ftmAtVArray | ftmAtStruct, nullptr, 1, nullptr, nullptr, 0, 0, nullptr};

// Sorts the records by their machine type, so the source may list them in any order. With the
// count fixed, a type given twice leaves another slot without a name and is found that way.
int ftmInitArchTable(const fcvArch *records, int count, fcvArch *target) {
    if (records == nullptr || target == nullptr || count != fvcvNumMachTypes) {
        signalRecord(fvErrorLevelFatal, ftmeArchMismatch);
        return 0;
    }
    // Checked whole before anything is copied: a broken table leaves the
    // target as it was.
    fcvArch table[fvcvNumMachTypes] = {};
    bool ok = true;
    for (int i = 0; i < count; ++i) {
        const int type = records[i].machType;
        if (!validArch(type)) {
            // The loop goes on after an error so that every bad record is signalled, not just the
            // first.
            signalRecord(fvErrorLevelFatal, ftmeArchMismatchIII, i);
            ok = false;
            continue;
        }
        table[type] = records[i];
    }
    for (int type = 0; type < fvcvNumMachTypes; ++type) {
        if (table[type].name == nullptr) {
            signalRecord(fvErrorLevelFatal, ftmeArchMismatchIII, type);
            ok = false;
        }
    }
    if (!ok) return 0;
    memcpy(target, table, sizeof table);
    return ftmOK;
}

// Has to succeed before any entry is laid out: alignments, sizes and pointer rules are all read
// from fcvArchs. ftmLocalAligns points into that table and is not a copy.
int ftmInitArchs(void) {
    if (ftmInitArchTable(init_archs, num_init_archs, fcvArchs) != ftmOK) return 0;
    ftmLocalAligns = fcvArchs[ftmLocalMachType].aligns;
    return ftmOK;
}

uint32_t ftmWorstCaseAlign(uint32_t mask, int machType) {
    if (!validArch(machType)) return 1;
    // Starting from 1 keeps the zero alignments in the table from becoming a result. INT16 and
    // FLOAT64 together give 4 on type 23 and 8 on type 26.
    uint32_t worst = 1;
    for (int t = 0; t < fcvNumLayoutTypes; ++t) {
        if (!(mask & (1u << t))) continue;
        const uint32_t align = static_cast<uint32_t>(fcvArchs[machType].aligns[t].align);
        if (align > worst) worst = align;
    }
    return worst;
}

// Takes an initialized entry to processed, at most once. preProcess calls back into this function
// for embedded structs, so a whole tree of types is laid out from the leaves up.
int ftmProcessEntry(ftmEntry *entry) {
    if (entry != nullptr && (entry->flags & ftmFlagProcessed)) return ftmOK;
    // Meeting an entry still in process means that it embeds itself by value, directly or through
    // others, and so has no finite size.
    if (entry == nullptr || !(entry->flags & ftmFlagInitialized) ||
        (entry->flags & ftmFlagInProcess)) {
        signalRecord(fvErrorLevelFatal, ftmeDanglingStruct,
                     entry ? static_cast<int>(entry->typeN) : 0);
        return 0;
    }
    CritSection section;
    entry->flags |= ftmFlagInProcess;
    int result = preProcess(entry);
    if (result == ftmOK) result = localLayout(entry);
    // Removed after a failure too, so that a later call is not mistaken for a type embedding
    // itself. The processed flag is set on success alone, and other layouts rely on it.
    entry->flags &= ~ftmFlagInProcess;
    if (result == ftmOK) entry->flags |= ftmFlagProcessed;
    return result;
}

// Repeats the walk of localLayout for one architecture but keeps just the size and alignment;
// member offsets and lists are untouched. Each result is stored in the entry and made once. On an
// error the record stays uncomputed.
void ftmComputeSizeAndAlign(ftmEntry *entry, int machType) {
    if (entry == nullptr || !validArch(machType)) return;
    CritSection section;
    if (!(entry->flags & ftmFlagInitialized) || sizeDepth > kMaxSizeDepth) {
        signalRecord(fvErrorLevelFatal, ftmeDanglingStruct, static_cast<int>(entry->typeN));
        return;
    }
    ftmArchSize &record = entry->sizes[machType];
    if (record.computed) return;
    // A guard object, because the function has several early returns that must all lower the depth
    // again.
    struct Depth {
        Depth() { ++sizeDepth; }
        ~Depth() { --sizeDepth; }
    } depth;

    const fcvArch &arch = fcvArchs[machType];
    // Uses the mask that localLayout stored in the flags. For the local type the alignment has
    // been filled in there and is kept.
    if (record.align == 0) record.align = static_cast<uint8_t>(entryAlign(entry, machType));
    const uint32_t pointerAlign = arch.aligns[ftmAtStructPtr].align;
    const uint32_t pointerSize = arch.aligns[ftmAtStructPtr].size;
    const int rule = arch.vptrRule;
    const bool hasVTable = (entry->flags & ftmFlagHasVTable) != 0;
    uint32_t e = 0;
    bool placed = false;
    auto placeVTable = [&] {
        e = roundUp(e, pointerAlign) + pointerSize;
        placed = true;
    };
    if (hasVTable && (rule == 3 || (rule == 2 && entry->nAligns == 0))) placeVTable();

    // On other architectures than the local one this is the declared order.
    for (uint32_t i : layoutOrder(entry, machType)) {
        const ftmAlignData &a = entry->aligns[i];
        if (rule == 2 && hasVTable && !placed && !isBase(a)) placeVTable();
        uint32_t align, size;
        // Unlike localLayout, this looks at the array bit and takes a member without it as one
        // element.
        const uint32_t count = (a.type & ftmAtArray) ? a.array_size : 1;
        if (a.type & ftmAtVArray) {
            ftmEntry *header = ftmVArrayEntry();
            ftmComputeSizeAndAlign(header, machType);
            align = header->sizes[machType].align;
            size = header->sizes[machType].size * count;
        } else if (code(a.type) == ftmAtStruct) {
            ftmEntry *s = a.struct_ref;
            if (s == nullptr) {
                signalRecord(fvErrorLevelFatal, ftmeDanglingStruct, static_cast<int>(entry->typeN));
                return;
            }
            // Must agree with the same test in localLayout, or an empty base would take room in
            // one of the two and not in the other.
            if (isBase(a) && (s->flags & ftmFlagIsEmpty) &&
                arch.aligns[ftmAtEmptyBaseClass].size == 0) {
                align = 1;
                size = 0;
            } else {
                ftmComputeSizeAndAlign(s, machType);
                align = s->sizes[machType].align;
                size = s->sizes[machType].size * count;
                // On type 6 the first base counts without its extra rounding to 8. A base of
                // FLOAT64 and INT32 adds 12, not 16, so the next INT32 lies at 12.
                if (i == 0 && isBase(a) && machType == 6) size = s->sizes[machType].unpadded;
                // Matches localLayout, which lets the next member use the tail padding of such a
                // base.
                if (machType == ftmLocalMachType && dynamicBase(a)) size = s->local_dsize;
            }
        } else {
            const uint32_t t = code(a.type);
            if (t >= fcvNumLayoutTypes) {
                signalRecord(fvErrorLevelFatal, ftmeLoadProblem, static_cast<int>(entry->typeN));
                return;
            }
            align = arch.aligns[t].align;
            size = arch.aligns[t].size * count;
        }
        e = roundUp(e, align) + size;
    }
    if (rule == 1 && hasVTable) placeVTable();
    if (e == 0) e = 1;

    record.size = record.unpadded = roundUp(e, record.align);
    // Here too the unpadded size keeps the plain rounding, as a derived class on type 6 reads it.
    if (((entry->flags & ftmFlagHasDoubleFirst) && machType == 6) ||
        ((entry->flags & ftmFlagDoubleFirstXlc) && machType == 12))
        record.size = roundUp(e, 8);
    // Set before the calls below, which lead back into this function for the same entry; without
    // it they would call each other until the depth limit.
    record.computed = 1;

    ftmComputeSizeAndAlign(entry, ftmDatabaseMachTypeOne);
    ftmComputeSizeAndAlign(entry, ftmDatabaseMachTypeTwo);
    const uint32_t one = entry->sizes[ftmDatabaseMachTypeOne].size;
    const uint32_t two = entry->sizes[ftmDatabaseMachTypeTwo].size;
    // The larger of the two stored layouts, so that an object in either one fits the same room.
    entry->shape.size = one > two ? one : two;
    // Pointers are wider on 15 and in memory (26): their objects never fit
    // the stored size and are always converted.
    if (machType != 15 && machType != ftmLocalMachType &&
        roundUp(record.size, 8) > roundUp(entry->shape.size, 8))
        signalRecord(fvErrorLevelFatal, ftmeArchTypeTooLarge, static_cast<int>(entry->typeN),
                     arch.name ? arch.name : "", static_cast<int>(roundUp(record.size, 8)),
                     static_cast<int>(roundUp(entry->shape.size, 8)));
}

int ftmStructSizeAndAlign(uint32_t type, int machType, uint32_t *size, uint32_t *align) {
    ftmEntry *e = ftmFindEntry(type);
    // These two numbers fall back to the VArray header when they have no entry of their own.
    if (e == nullptr && (type == 5003 || type == 5004)) e = varray_entry;
    if (e == nullptr || !validArch(machType)) return 0;
    if (!e->sizes[machType].computed) ftmComputeSizeAndAlign(e, machType);
    if (size) *size = e->sizes[machType].size;
    if (align) *align = e->sizes[machType].align;
    return 1;
}

ftmEntry *ftmVArrayEntry(void) { return varray_entry; }

uint32_t ftmGetVArrayEntrySize(ftmVArrayAlignData *record, uint32_t *localSize) {
    if (record == nullptr) return 0;
    CritSection section;
    // Zero means not worked out yet. Doing this on first request rather than during the layout
    // allows elements whose type was not complete then, such as the owner itself.
    if (record->storedElemSize == 0) {
        const uint32_t one = varrayElementSize(record->align, ftmDatabaseMachTypeOne);
        const uint32_t two = varrayElementSize(record->align, ftmDatabaseMachTypeTwo);
        record->storedElemSize = one > two ? one : two;
    }
    // The local size is made just for callers that ask for it and is cached separately from the
    // stored one.
    if (localSize != nullptr) {
        if (record->localElemSize == 0)
            record->localElemSize = varrayElementSize(record->align, ftmLocalMachType);
        *localSize = record->localElemSize;
    }
    return record->storedElemSize;
}

ftmAlignData *ftmMemberAlign(uint32_t type, uint32_t memberId) {
    ftmEntry *e = ftmFindEntry(type);
    if (e == nullptr) return nullptr;
    // Only the low 16 bits of the member id name the member; whatever is above them is ignored.
    const uint32_t id = memberId & 0xFFFF;
    for (uint32_t i = 0; i < e->nAligns; ++i) {
        ftmAlignData &a = e->aligns[i];
        if (a.id != id) continue;
        // A struct with a single record that starts where a VArray of this entry starts is a
        // wrapper around that VArray. The finding is kept as a bit in the type, so later calls
        // skip the search. The offset list it uses exists after ftmProcessEntry.
        if (code(a.type) == ftmAtStruct && !(a.type & ftmAtPromotedVArray) &&
            a.struct_ref != nullptr && a.struct_ref->nAligns == 1) {
            for (uint32_t k = 0; k < e->shape.nVArray; ++k) {
                if (e->shape.offset[k] != a.offset) continue;
                CritSection section;
                a.type |= ftmAtPromotedVArray;
                break;
            }
        }
        return &a;
    }
    return nullptr;
}

uint32_t ftmMemberOffset(uint32_t type, uint32_t memberId) {
    const ftmAlignData *a = ftmMemberAlign(type, memberId);
    // The lookup has to come first, as it is what sets the promoted bit. VArrays and their
    // wrappers answer 0, as does an unknown member; a member that lies at the start of the object
    // gives 0 too.
    if (a == nullptr || (a->type & (ftmAtVArray | ftmAtPromotedVArray))) return 0;
    return a->offset;
}

int ftmFindOffset(uint32_t type, uint32_t baseType, uint32_t *offset) {
    const ftmEntry *e = ftmFindEntry(type);
    uint32_t found = 0;
    // A type is found in itself at offset 0. When the base is not found the caller's value is left
    // alone.
    if (e == nullptr || !findOffsetIn(e, baseType, found, 0)) return 0;
    if (offset) *offset = found;
    return 1;
}

int ftmCreateOffsetTableMap(void) {
    CritSection section;
    // The keys are type numbers passed in place of pointers, so they are compared by value.
    if (offsetTableMap == nullptr) offsetTableMap = fst_init_table(fst_ptrcmp, fst_ptrhash);
    return offsetTableMap != nullptr;
}

// There are three outcomes: 0 for a failure, 1 with a null table for a persistent class, and 1
// with a table for a transient one. Callers must look at the table even after success. The outer
// map goes by base type, each inner table by derived type.
int ftmFindOffsetTable(uint32_t type, fst_table **out) {
    CritSection section;
    if (out != nullptr) *out = nullptr;
    // Enters the critical section a second time on this thread, which is why it has to be
    // recursive.
    if (!ftmCreateOffsetTableMap()) return 0;
    const ftmEntry *e = ftmFindEntry(type);
    if (e == nullptr) return 0;
    if (e->shape.isPersistent) return 1;
    void *value = nullptr;
    if (!fst_lookup(offsetTableMap, type, &value)) {
        fst_table *table = fst_init_table(fst_numcmp, fst_numhash);
        if (table == nullptr) {
            fprintf(stderr, "could not create offsetTable\n");
            return 0;
        }
        if (fst_insert(offsetTableMap, type, table) != 0) {
            // The map did not take the table, so it is freed here; nothing else refers to it.
            fst_free_table(table);
            fprintf(stderr, "redundant add of offsetTable to map\n");
            return 0;
        }
        value = table;
    }
    if (out != nullptr) *out = static_cast<fst_table *>(value);
    return 1;
}

int ftmAdjustOffsetToBase(uint32_t *offset, uint32_t baseType, uint32_t derivedType) {
    if (offset == nullptr) return 0;
    CritSection section;
    fst_table *table = nullptr;
    if (!ftmFindOffsetTable(baseType, &table)) return 0;
    // A persistent base has no table: success with the offset unchanged.
    if (table == nullptr) return 1;
    void *value = nullptr;
    uint32_t adjustment;
    // Presence is told by the result of the lookup, not by the value: a base at offset 0 is stored
    // as a null pointer.
    if (fst_lookup(table, derivedType, &value)) {
        adjustment = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(value));
    } else {
        if (!ftmFindOffset(derivedType, baseType, &adjustment)) return 0;
        // The adjustment itself is stored in the pointer, so nothing is allocated for it. With the
        // base at 16 in the derived class, an offset of 4 becomes 20, now and on each later call
        // from the table. On failure the caller's offset is not changed.
        if (fst_insert(table, derivedType, reinterpret_cast<void *>(uintptr_t{adjustment})) != 0) {
            fprintf(stderr, "redundant add to offsetTable\n");
            return 0;
        }
    }
    *offset += adjustment;
    return 1;
}

// Compares addresses, not type numbers. The null test keeps a null entry from matching a base that
// is not set.
int ftm_is_oid_entry(const ftmEntry *entry) { return entry != nullptr && entry == idBaseEntry; }
int ftm_is_short_oid_entry(const ftmEntry *entry) {
    return entry != nullptr && entry == shortIdBaseEntry;
}

}  // extern "C"
