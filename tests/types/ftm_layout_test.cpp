// Member layouts: sizes and alignments on the stored architectures as the
// architecture table gives them, the memory layout (type 26) against the
// compiler's, the refusals of a broken architecture table, and base offsets.
#include <algorithm>
#include <cstring>
#include <vector>

#include "ftm_entries.h"
#include "ftm_fixture.h"

namespace {

// Looks the layout up by type number, not through the entry pointer, so e must be registered under
// its typeN. Both results start at 0, so a call that writes nothing yields size 0 next to the
// failed expectation.
uint32_t sizeOn(ftmEntry *e, int machType, uint32_t *align = nullptr) {
    uint32_t size = 0, a = 0;
    EXPECT_EQ(ftmStructSizeAndAlign(e->typeN, machType, &size, &a), 1);
    if (align) *align = a;
    return size;
}

// Measures the distance between two addresses, so it also works for a base subobject passed as
// static_cast<const Base &>(object), which offsetof cannot name. Both references must lie in the
// same object.
template <class T, class M> uint32_t at(const T &object, const M &member) {
    return static_cast<uint32_t>(reinterpret_cast<const char *>(&member) -
                                 reinterpret_cast<const char *>(&object));
}

using Layouts = TypeManager;

// Type 23 aligns FLOAT64 to 4, so it sits at 4 and the class ends at 12. Type 3 needs 16 bytes,
// and shape.size is 16 too, so it is not simply the size on type 23.
TEST_F(Layouts, Int8ThenFloat64) {
    ftmEntry *e = complete(1600001, {rec(ftmAtInt8), rec(ftmAtFloat64)});
    uint32_t align = 0;
    EXPECT_EQ(sizeOn(e, 23, &align), 12u);
    EXPECT_EQ(align, 4u);
    EXPECT_EQ(sizeOn(e, 3), 16u);
    EXPECT_EQ(e->shape.size, 16u);
    // In memory: FLOAT64 aligned to 8.
    EXPECT_EQ(e->aligns[0].offset, 0u);
    EXPECT_EQ(e->aligns[1].offset, 8u);
    EXPECT_EQ(e->local_size, 16u);
    EXPECT_EQ(e->local_align, 8u);
}

// The entry's mask has the struct bit but no INT64 bit, and the stored alignments come out as 1 or
// 2. Type 23 gives 1 here although its table row aligns INT64 to 4. The member is still noted in
// ftmFlagHasInt64, and the memory layout aligns the class to 8.
TEST_F(Layouts, SingleInt64KeepsTheMaskQuirkOnStoredTypesOnly) {
    ftmEntry *e = complete(1600002, {rec(ftmAtInt64)});
    EXPECT_EQ(ftmEntryMask(e), ftmMaskBit(ftmAtStruct));
    for (int t = 0; t < fvcvNumStoredMachTypes; ++t) {
        uint32_t align = 0;
        EXPECT_EQ(sizeOn(e, t, &align), 8u) << t;
        EXPECT_EQ(align, (t == 0 || t == 7 || t == 21) ? 2u : 1u) << t;
    }
    EXPECT_TRUE(e->flags & ftmFlagHasInt64);
    EXPECT_EQ(e->local_align, 8u);
    EXPECT_EQ(e->local_size, 8u);
}

// A class without members is laid out like one holding a single INT8: it takes 1 byte, as an empty
// C++ class does, and its mask gains the INT8 bit. ftmFlagIsEmpty tells the two apart.
TEST_F(Layouts, NoMembers) {
    ftmEntry *e = complete(1600003, {});
    EXPECT_EQ(e->local_size, 1u);
    EXPECT_EQ(ftmEntryMask(e), ftmMaskBit(ftmAtInt8) | ftmMaskBit(ftmAtStruct));
    EXPECT_TRUE(e->flags & ftmFlagIsEmpty);
    EXPECT_EQ(e->shape.size, 1u);
}

// Both stored types need 4 + 4 bytes, so the size alone does not show where the pointer lies. In
// memory the 8-byte pointer and the INT32 end at 12, which rounds up to 16.
TEST_F(Layouts, VirtualTablePointerAndInt32) {
    ftmEntry *e = complete(1600004, {rec(ftmAtInt32)}, ftmFlagHasVTable);
    EXPECT_EQ(sizeOn(e, 23), 8u);  // pointer after the members
    EXPECT_EQ(sizeOn(e, 24), 8u);  // pointer first
    // In memory: the 8-byte pointer first, then the INT32.
    ASSERT_EQ(e->shape.swizzle_prog_length, 1u);
    // The swizzle program holds the offset of the virtual-table pointer, which has no member
    // record of its own; aligns[0] is the INT32.
    EXPECT_EQ(e->shape.swizzle_prog[0].offset, 0u);
    EXPECT_EQ(e->aligns[0].offset, 8u);
    EXPECT_EQ(e->local_size, 16u);
    EXPECT_TRUE(ftmEntryMask(e) & vtMask);
}

// On type 12 the INT32 shares offset 0 with the empty base, giving 4 bytes. On type 1 the base
// occupies a byte, which pushes the INT32 to 4 and the size to 8. The memory layout is compared
// with a real C++ class of the same form.
TEST_F(Layouts, EmptyBaseTakesNoSpaceWhereTheArchitectureSaysSo) {
    ftmEntry *empty = complete(1600005, {});
    ftmEntry *derived = complete(1600006, {base(empty), rec(ftmAtInt32)});
    EXPECT_EQ(sizeOn(derived, 12), 4u);
    EXPECT_EQ(sizeOn(derived, 1), 8u);
    struct Empty {};
    struct Derived : Empty {
        int32_t x;
    };
    const Derived d{};
    EXPECT_EQ(derived->local_size, sizeof(Derived));
    // Record 0 is the base, so the first member is record 1.
    EXPECT_EQ(derived->aligns[1].offset, at(d, d.x));
}

// One record for an array of three VArrays expands into three varrays entries, each with a plain
// INT32 element type and a count of 1. In memory the slots are 8 bytes wide, at 8, 16 and 24 after
// the INT8, which makes 32.
TEST_F(Layouts, ArrayOfVArrays) {
    ftmEntry *e = complete(1600007, {rec(ftmAtInt8),
                                     rec(ftmAtVArray | ftmAtArray | ftmAtInt32, nullptr, 3)});
    ASSERT_EQ(e->shape.nVArray, 3u);
    for (uint32_t j = 0; j < 3; ++j) {
        EXPECT_EQ(e->shape.offset[j], 8 + 8 * j);
        EXPECT_EQ(e->varrays[j].align.offset, 8 + 8 * j);
        EXPECT_EQ(e->varrays[j].align.type, static_cast<uint32_t>(ftmAtInt32));
        EXPECT_EQ(e->varrays[j].align.array_size, 1u);
    }
    // Completion rewrites the member record: the element type moves to the varrays entries, and
    // the record now refers to the shared header entry as a struct.
    EXPECT_EQ(e->aligns[1].type, static_cast<uint32_t>(ftmAtVArray | ftmAtStruct | ftmAtArray));
    EXPECT_EQ(e->aligns[1].struct_ref, ftmVArrayEntry());
    EXPECT_EQ(e->local_size, 32u);
    EXPECT_EQ(sizeOn(e, 23), 16u);  // control words 4 bytes apart there
    EXPECT_EQ(sizeOn(e, 15), 32u);  // and 8 on the Alpha
    uint32_t local = 0;
    EXPECT_EQ(ftmGetVArrayEntrySize(&e->varrays[0], &local), 4u);
    EXPECT_EQ(local, 4u);
    // The header entry itself: 4 bytes stored, a pointer's width in memory.
    EXPECT_EQ(ftmVArrayEntry()->local_size, 8u);
    EXPECT_EQ(ftmVArrayEntry()->shape.size, 4u);
}

TEST_F(Layouts, ClassesEmbeddingEachOtherAreDangling) {
    // Registering 1600008 here, before it has records, lets b refer to a class that is declared on
    // the next line.
    ftmEntry *b = declare(1600009, {rec(ftmAtStruct, ftmNewEntry(1600008))});
    ftmEntry *a = declare(1600008, {rec(ftmAtStruct, b)});
    // Processing a reaches b and comes back to a. After the failure both entries must have lost
    // the in-process mark as well as the processed one, including b, which was entered only
    // through a.
    EXPECT_EQ(ftmProcessEntry(a), 0);
    ASSERT_FALSE(signalled().empty());
    EXPECT_EQ(signalled()[0].level, fvErrorLevelFatal);
    EXPECT_EQ(signalled()[0].number, ftmeDanglingStruct.number);
    EXPECT_FALSE(a->flags & (ftmFlagProcessed | ftmFlagInProcess));
    EXPECT_FALSE(b->flags & (ftmFlagProcessed | ftmFlagInProcess));
}

TEST_F(Layouts, TooLargeForItsStoredSpaceExceptOnTheAlphaAndInMemory) {
    // Declared without being completed, so that the sizes can be set by hand before one
    // architecture is computed on its own.
    ftmEntry *e = declare(1600010, {rec(ftmAtInt32), rec(ftmAtInt32), rec(ftmAtInt32)});
    // Space reserved as if the class were 4 bytes on both database types.
    e->sizes[1] = e->sizes[24] = {4, 4, 4, 1};
    ftmComputeSizeAndAlign(e, 13);
    ASSERT_EQ(signalled().size(), 1u);
    EXPECT_EQ(signalled()[0].level, fvErrorLevelFatal);
    EXPECT_EQ(
        signalled()[0].text,
        "Type 1600010 on architecture '386 Win32--MSVC' is 16 bytes, which is larger than the "
        "allocated database space of 8 bytes");

    signalled().clear();
    // Three pointers take 12 bytes with 4-byte pointers and 24 on type 15 or in memory. Both
    // exceed the 12 bytes of shape.size, yet no error may be signalled for them.
    ftmEntry *pointers = complete(1600011,
                                  {rec(ftmAtStructPtr), rec(ftmAtCharPtr), rec(ftmAtFunctionPtr)});
    EXPECT_EQ(pointers->shape.size, 12u);
    EXPECT_EQ(sizeOn(pointers, 15), 24u);
    EXPECT_EQ(sizeOn(pointers, 13), 12u);
    EXPECT_EQ(pointers->local_size, 24u);
    EXPECT_TRUE(signalled().empty());
    for (int code : {ftmAtStructPtr, ftmAtFunctionPtr, ftmAtCharPtr})
        EXPECT_EQ(_at_sizes[code], 8u);
}

// An INT64 aligns its class to 8 in memory, through structs and bases.
TEST_F(Layouts, Int64AlignsItsClassesInMemory) {
    // With INT64 aligned to 8, v lies at 8 and S takes 16 bytes. J then places s at 8 and takes
    // 24; K places x at 16, after the base, and also takes 24.
    struct S {
        int8_t c;
        int64_t v;
    };
    struct J {
        int8_t c;
        S s;
    };
    struct K : S {
        int8_t x;
    };
    ftmEntry *s = complete(1600012, {rec(ftmAtInt8), rec(ftmAtInt64)});
    ftmEntry *j = complete(1600013, {rec(ftmAtInt8), rec(ftmAtStruct, s)});
    ftmEntry *k = complete(1600014, {base(s), rec(ftmAtInt8)});
    const S so{};
    const J jo{};
    const K ko{};
    EXPECT_EQ(s->local_size, sizeof(S));
    EXPECT_EQ(s->aligns[1].offset, at(so, so.v));
    EXPECT_EQ(j->local_size, sizeof(J));
    EXPECT_EQ(j->aligns[1].offset, at(jo, jo.s));
    EXPECT_EQ(k->local_size, sizeof(K));
    EXPECT_EQ(k->aligns[1].offset, at(ko, ko.x));
    // K declares no INT64 itself; the flag has to come up from its base.
    EXPECT_TRUE(k->flags & ftmFlagHasInt64);
    // Stored types keep their own rules: S is 12 on Linux (INT64 aligned 4).
    EXPECT_EQ(sizeOn(s, 23), 12u);
    // A VArray of S: 16 bytes stored (types 1 and 24), 16 in memory.
    ftmEntry *holder = complete(1600015, {rec(ftmAtVArray | ftmAtStruct, s)});
    uint32_t local = 0;
    EXPECT_EQ(ftmGetVArrayEntrySize(&holder->varrays[0], &local), 16u);
    EXPECT_EQ(local, 16u);
}

// After a base with a virtual-table pointer the derived class continues in
// the base's tail padding; an embedded member keeps its full size.
TEST_F(Layouts, DerivedMembersUseTheTailOfADynamicBase) {
    // B has its pointer at 0 and c at 8, so its data ends at 9 while its size is 16. D can put d
    // at 9 and stay at 16 bytes, whereas E must put d at 16 and grows to 24. local_dsize keeps the
    // unpadded 9 that the derived layout continues from.
    struct B {
        virtual ~B() = default;
        int8_t c;
    };
    struct D : B {
        int8_t d;
    };
    struct E {
        B b;
        int8_t d;
    };
    ftmEntry *b = complete(1600016, {rec(ftmAtInt8)}, ftmFlagHasVTable);
    ftmEntry *d = complete(1600017, {base(b), rec(ftmAtInt8)});
    ftmEntry *e = complete(1600018, {rec(ftmAtStruct, b), rec(ftmAtInt8)});
    const D dob{};
    const E eob{};
    EXPECT_EQ(b->local_dsize, 9u);
    EXPECT_EQ(d->local_size, sizeof(D));
    EXPECT_EQ(d->aligns[1].offset, at(dob, dob.d));
    EXPECT_EQ(e->local_size, sizeof(E));
    EXPECT_EQ(e->aligns[1].offset, at(eob, eob.d));
    // D shares the pointer of its base, so one swizzle step is enough for it, as for E with its
    // embedded member.
    EXPECT_EQ(d->shape.swizzle_prog_length, 1u);
    ASSERT_EQ(e->shape.swizzle_prog_length, 1u);
    EXPECT_EQ(e->shape.swizzle_prog[0].offset, 0u);
    // The stored types do not reuse the tail: 12 on Linux.
    EXPECT_EQ(sizeOn(d, 23), 12u);
}

// A class without its own pointer whose first dynamic base follows a
// non-empty base lays that dynamic base out first.
TEST_F(Layouts, FirstDynamicBaseGoesFirst) {
    // B moves to 0 and its data ends at 12. A follows at 12, z at 16, and the class takes 24
    // bytes.
    struct A {
        int32_t x;
    };
    struct B {
        virtual ~B() = default;
        int32_t y;
    };
    struct D : A, B {
        int8_t z;
    };
    ftmEntry *a = complete(1600019, {rec(ftmAtInt32)});
    ftmEntry *b = complete(1600020, {rec(ftmAtInt32)}, ftmFlagHasVTable);
    ftmEntry *d = complete(1600021, {base(a), base(b), rec(ftmAtInt8)});
    const D o{};
    EXPECT_EQ(d->local_size, sizeof(D));
    // The records stay in declared order, A before B, even though B is placed first; only their
    // offsets show the change.
    EXPECT_EQ(d->aligns[0].offset, at(o, static_cast<const A &>(o)));
    EXPECT_EQ(d->aligns[1].offset, at(o, static_cast<const B &>(o)));
    EXPECT_EQ(d->aligns[2].offset, at(o, o.z));
    ASSERT_EQ(d->shape.swizzle_prog_length, 1u);
    EXPECT_EQ(d->shape.swizzle_prog[0].offset, 0u);
    // Base offsets follow the memory layout, not the sum of base sizes.
    uint32_t offset = 99;
    // The derived type comes first here, while ftmAdjustOffsetToBase takes the base first. A type
    // counts as its own base at offset 0, and a type that is no base returns 0.
    EXPECT_EQ(ftmFindOffset(d->typeN, a->typeN, &offset), 1);
    EXPECT_EQ(offset, at(o, static_cast<const A &>(o)));
    EXPECT_EQ(ftmFindOffset(d->typeN, b->typeN, &offset), 1);
    EXPECT_EQ(offset, 0u);
    EXPECT_EQ(ftmFindOffset(d->typeN, d->typeN, &offset), 1);
    EXPECT_EQ(offset, 0u);
    EXPECT_EQ(ftmFindOffset(d->typeN, 1001, &offset), 0);
    uint32_t adjusted = 4;
    // The base's offset is added to the value passed in, not stored over it: 4 becomes 16, and the
    // repeated call makes it 28. The second call must give the same step as the first.
    EXPECT_EQ(ftmAdjustOffsetToBase(&adjusted, a->typeN, d->typeN), 1);
    EXPECT_EQ(adjusted, 4 + at(o, static_cast<const A &>(o)));
    EXPECT_EQ(ftmAdjustOffsetToBase(&adjusted, a->typeN, d->typeN), 1);  // from the cache
    EXPECT_EQ(adjusted, 4 + 2 * at(o, static_cast<const A &>(o)));
    // The stored types keep the declared order.
    EXPECT_EQ(sizeOn(d, 23), 16u);
}

// Uses built-in types instead of test entries. 1001 is an indirect base of 2060, so the call
// succeeds with 20 unchanged, while 4242 is no base of it and the result is 0.
TEST_F(Layouts, PersistentBaseLeavesAnOffsetAlone) {
    uint32_t offset = 20;
    EXPECT_EQ(ftmAdjustOffsetToBase(&offset, 1001, 2060), 1);
    EXPECT_EQ(offset, 20u);
    EXPECT_EQ(ftmAdjustOffsetToBase(&offset, 4242, 2060), 0);
}

// Ids are set between declaring and processing, because processing fills in the missing ones. An
// id on the first record alone is kept, and the second record gets its position, 2. An id on the
// second record alone is refused as a mixture.
TEST_F(Layouts, MemberIds) {
    ftmEntry *own = declare(1600022, {rec(ftmAtInt8), rec(ftmAtInt8)});
    own->aligns[0].id = 7;
    EXPECT_EQ(ftmProcessEntry(own), ftmOK);
    EXPECT_EQ(own->aligns[0].id, 7u);
    EXPECT_EQ(own->aligns[1].id, 2u);

    ftmEntry *mixed = declare(1600023, {rec(ftmAtInt8), rec(ftmAtInt8)});
    mixed->aligns[1].id = 9;
    EXPECT_EQ(ftmProcessEntry(mixed), 0);
    ASSERT_EQ(signalled().size(), 1u);
    EXPECT_EQ(signalled()[0].level, fvErrorLevelFatal);
    EXPECT_EQ(signalled()[0].text,
              "Error in initializing Type Manager: entry with both "
              "assigned and unassigned member id's");
}

TEST_F(Layouts, MembersByIdAndPromotedVArrays) {
    EXPECT_EQ(ftmMemberOffset(1005, 3), 48u);
    EXPECT_EQ(ftmMemberOffset(1005, 0x10003), 48u);  // compared by the low 16 bits
    EXPECT_EQ(ftmMemberAlign(1005, 9), nullptr);
    // fvObj's header word is a VArray member and is marked on lookup.
    ftmAlignData *header = ftmMemberAlign(1001, 2);
    ASSERT_NE(header, nullptr);
    EXPECT_TRUE(header->type & ftmAtPromotedVArray);
    EXPECT_EQ(ftmMemberOffset(1001, 2), 0u);
}

// The mask selects which of the 12 layout types count, and the result is the largest alignment
// among them, never below 1. An empty mask gives 1, and so does type 27, which lies past the last
// row, 26.
TEST_F(Layouts, WorstCaseAlignment) {
    const uint32_t all = 0xFFF;
    EXPECT_EQ(ftmWorstCaseAlign(0, 23), 1u);
    EXPECT_EQ(ftmWorstCaseAlign(all, 23), 4u);
    EXPECT_EQ(ftmWorstCaseAlign(all, 26), 8u);
    EXPECT_EQ(ftmWorstCaseAlign(all, 5), 8u);  // INT64 examined when its bit is given
    EXPECT_EQ(ftmWorstCaseAlign(0x3FF, 5), 1u);
    EXPECT_EQ(ftmWorstCaseAlign(all, 27), 1u);
}

using ArchTable = TypeManager;

// The target is filled with a known pattern so that a single byte written by a refused call shows
// up. All three refusals run before the comparison, and only then does a valid table go in.
TEST_F(ArchTable, RefusesABrokenTableAndKeepsTheOld) {
    std::vector<fcvArch> records(init_archs, init_archs + num_init_archs);
    ASSERT_EQ(records.size(), 27u);
    fcvArch target[fvcvNumMachTypes];
    memset(target, 0x5A, sizeof target);
    fcvArch untouched[fvcvNumMachTypes];
    memcpy(untouched, target, sizeof target);

    EXPECT_EQ(ftmInitArchTable(records.data(), 26, target), 0);
    ASSERT_EQ(signalled().size(), 1u);
    EXPECT_EQ(signalled()[0].number, ftmeArchMismatch.number);
    EXPECT_EQ(signalled()[0].level, fvErrorLevelFatal);

    signalled().clear();
    std::vector<fcvArch> badType = records;
    // Valid types run from 0 to 26. One bad record gives two errors: the record at position 5 is
    // out of range, and no other record supplies type 5.
    badType[5].machType = 27;
    EXPECT_EQ(ftmInitArchTable(badType.data(), 27, target), 0);
    ASSERT_EQ(signalled().size(), 2u);
    EXPECT_EQ(signalled()[0].text, "Internal Error: no architecture entry for arch 5");  // position
    EXPECT_EQ(signalled()[1].text,
              "Internal Error: no architecture entry for arch 5");  // type 5 missing

    signalled().clear();
    std::vector<fcvArch> noName = records;
    noName[26].name = nullptr;
    EXPECT_EQ(ftmInitArchTable(noName.data(), 27, target), 0);
    ASSERT_EQ(signalled().size(), 1u);
    EXPECT_EQ(signalled()[0].text, "Internal Error: no architecture entry for arch 26");
    EXPECT_EQ(memcmp(target, untouched, sizeof target), 0);

    signalled().clear();
    std::vector<fcvArch> reversed(records.rbegin(), records.rend());
    // Rows are placed by their machType, not by their position, so a reversed table is accepted
    // and ends up in type order.
    EXPECT_EQ(ftmInitArchTable(reversed.data(), 27, target), ftmOK);
    EXPECT_TRUE(signalled().empty());
    for (int t = 0; t < 27; ++t) EXPECT_EQ(target[t].machType, t);
}

TEST_F(ArchTable, StoredRowsAndTheMemoryRow) {
    const fcvArch &linux = fcvArchs[23];
    EXPECT_EQ(linux.layoutClass, 2);
    EXPECT_EQ(linux.vptrRule, 1);
    EXPECT_EQ(linux.aligns[ftmAtInt64].align, 4);
    EXPECT_EQ(linux.aligns[ftmAtStructPtr].size, 4);
    const fcvArch &memory = fcvArchs[26];
    // Each pair is alignment, then size, indexed by layout type.
    const int pairs[fcvNumLayoutTypes][2] = {{1, 1}, {2, 2}, {4, 4}, {4, 4}, {8, 8}, {8, 8},
                                             {8, 8}, {8, 8}, {1, 1}, {0, 0}, {0, 0}, {8, 8}};
    for (int t = 0; t < fcvNumLayoutTypes; ++t) {
        EXPECT_EQ(memory.aligns[t].align, pairs[t][0]) << t;
        EXPECT_EQ(memory.aligns[t].size, pairs[t][1]) << t;
    }
    EXPECT_STREQ(fcvArchs[17].name, "Alpha VMS");
    EXPECT_EQ(fcvArchs[17].aligns[ftmAtInt64].align, 1);
    EXPECT_EQ(fcvArchs[14].vptrRule, 2);
}

}  // namespace
