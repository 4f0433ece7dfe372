// The built-in layouts after process start: every hard-wired entry on the
// stored type 23 as the table gives it, its stored size, its layout in memory
// against the compiler's, the object manager's shape check and the
// association entries.
#include <algorithm>
#include <set>

#include "ftm_fixture.h"
#include "ftm_mirrors.h"

namespace {

// One line of expectations for a hard-wired entry. The first test finds the entry by type and
// compares every other field with what the type manager holds: size23 and align23 with what
// ftmStructSizeAndAlign computes for type 23, records with nAligns, and the two booleans with the
// flags of the entry's shape. Sizes in memory are not given here; they come from the mirror
// structs and from the short case lists further down.
struct Row {
    uint32_t type;
    const char *name;
    uint32_t size23;  // size and alignment on type 23, from the table
    uint32_t align23;
    uint32_t records;  // member layout records, the base included
    bool persistent;
    bool newContainer;  // after process start
};

// The rows are looked up by type, so their order does not matter to the tests. A new built-in
// needs a row here, a mirror layout, and the count of 70 raised in each place that states it. The
// sizes hold for type 23 alone: 2064 and 2067 are 28 bytes there but reserve 32 in a database.
const Row kRows[] = {
    {5001, "fvIdBase", 8, 2, 4, false, false},
    {5002, "fvShortIdBase", 4, 2, 2, false, false},
    {1000, "fvAbstractObj", 4, 4, 0, false, false},
    {1001, "fvObj", 8, 4, 2, true, false},
    {1002, "fvContObj", 8, 4, 1, true, true},
    {1005, "fvDefaultContObj", 52, 4, 6, true, false},
    {8500, "fvGCContObj", 8, 4, 1, true, true},
    {8501, "fvGCRootsCont", 8, 4, 1, true, true},
    {1006, "fvCheckOutInfoObj", 48, 4, 4, true, false},
    {1007, "fvGeneObj", 16, 4, 2, true, false},
    {1008, "fvSysIndex", 8, 4, 1, true, false},
    {4097, "string_holder", 12, 4, 2, true, false},
    {4098, "fvIndexBase", 24, 4, 6, true, false},
    {4099, "fvKeyedIndex", 24, 4, 1, true, false},
    {4100, "fvKeyField", 36, 4, 8, true, false},
    {4101, "fvIndexDescBase", 12, 4, 2, true, false},
    {4102, "fvKeyDesc", 20, 4, 3, true, false},
    {4002, "fvMapElem", 32, 4, 5, true, false},
    {4001, "fvMap", 52, 4, 12, true, false},
    {3000, "ftmSchemaCont", 8, 4, 1, true, true},
    {2001, "ftmSchema", 28, 4, 6, true, false},
    {2032, "ftiClass", 88, 4, 20, true, false},
    {2034, "ftiSchema", 40, 4, 9, true, true},
    {2057, "ftiClassChangeInfo", 8, 4, 1, true, false},
    {2058, "ftiChangeDetail", 16, 4, 3, true, false},
    {2059, "ftiDefault", 20, 4, 2, true, false},
    {2060, "ftiDefault_int8", 24, 4, 2, true, false},
    {2061, "ftiDefault_int16", 24, 4, 2, true, false},
    {2062, "ftiDefault_int32", 24, 4, 2, true, false},
    {2067, "ftiDefault_int64", 28, 4, 2, true, false},
    {2063, "ftiDefault_float32", 24, 4, 2, true, false},
    {2064, "ftiDefault_float64", 28, 4, 2, true, false},
    {2065, "ftiChangeBaseClass", 28, 4, 4, true, false},
    {2066, "ftmSchemaChange", 36, 4, 8, true, false},
    {2035, "ftiMemberPersist", 12, 4, 2, true, false},
    {2104, "ftiMember", 36, 4, 9, false, false},
    {2103, "ftiBasicDesc", 44, 4, 3, false, false},
    {2036, "ftiBasicPersist", 56, 4, 2, true, false},
    {2105, "ftiOidDesc", 48, 4, 4, false, false},
    {2039, "ftiOidPersist", 60, 4, 2, true, false},
    {2106, "ftiEmbeddedDesc", 48, 4, 4, false, false},
    {2041, "ftiEmbeddedPersist", 60, 4, 2, true, false},
    {2108, "ftiAssocDesc", 60, 4, 11, false, false},
    {2107, "ftiUniAssocDesc", 60, 4, 1, false, false},
    {2043, "ftiUniAssocPersist", 72, 4, 2, true, false},
    {2109, "ftiBiAssocDesc", 72, 4, 5, false, false},
    {2046, "ftiBiAssocPersist", 84, 4, 2, true, false},
    {2111, "ftiVArrayDesc", 48, 4, 4, false, false},
    {2110, "ftiVArrayBasicDesc", 52, 4, 2, false, false},
    {2048, "ftiVArrayBasicPersist", 64, 4, 2, true, false},
    {2112, "ftiVArrayStructDesc", 52, 4, 2, false, false},
    {2051, "ftiVArrayStructPersist", 64, 4, 2, true, false},
    {2113, "ftiVArrayOidDesc", 56, 4, 3, false, false},
    {2070, "ftiVArrayOidPersist", 68, 4, 2, true, false},
    {2114, "ftiMethodDesc", 40, 4, 2, false, false},
    {2053, "ftiMethodPersist", 52, 4, 2, true, false},
    {2055, "ftiNumberScope", 8, 4, 1, true, false},
    {2056, "ftiNameScope", 8, 4, 1, true, false},
    {7, "fomSDBEnt", 8, 4, 2, false, false},
    {20, "fnmDiskFileId", 28, 4, 7, false, false},
    {21, "fomFDInfo", 320, 4, 4, false, false},
    {10, "fomRoot2", 868, 4, 11, true, false},
    {11, "fomDB2", 296, 4, 4, true, false},
    {12, "fomOC2", 20, 4, 6, true, false},
    {13, "fomOCLoc", 16, 4, 4, true, false},
    {14, "fomLFD", 620, 4, 6, true, false},
    {15, "fomDBLocation", 280, 4, 7, true, false},
    {16, "fomDBRoot2", 28, 4, 6, true, false},
    {22, "fomDBRep", 20, 4, 4, true, false},
    {23, "fomDBTieBreaker", 16, 4, 3, true, false},
};

using BuiltIn = TypeManager;

// The row count and the table's own count are both held to 70, so an entry added on one side only
// is noticed even though the loop visits just the types listed in kRows.
TEST_F(BuiltIn, EveryEntryOnTheStoredTypeAsTabled) {
    ASSERT_EQ(sizeof kRows / sizeof kRows[0], 70u);
    EXPECT_EQ(ftmGetShapeTable()->num_entries, 70);
    for (const Row &r : kRows) {
        SCOPED_TRACE(r.name);
        ftmEntry *e = ftmFindEntry(r.type);
        ASSERT_NE(e, nullptr);
        EXPECT_STREQ(e->id.name, r.name);
        // Masking first means that all four flags have to be set, while others that differ between
        // entries, such as ftmFlagHasVTable, do not disturb the comparison.
        EXPECT_EQ(e->flags &
                      (ftmFlagHardwired | ftmFlagInitialized | ftmFlagHasName | ftmFlagProcessed),
                  ftmFlagHardwired | ftmFlagInitialized | ftmFlagHasName | ftmFlagProcessed);
        EXPECT_EQ(e->nAligns, r.records);
        EXPECT_EQ(e->shape.isPersistent, r.persistent);
        EXPECT_EQ(e->shape.newContainer, r.newContainer);
        // The three flags are joined with a bitwise or, so the result is 0 only when none of them
        // is set. Of the placement flags, newContainer alone may be set on a built-in.
        EXPECT_EQ(e->shape.newFD | e->shape.newDB | e->shape.newAP, 0);
        uint32_t size = 0, align = 0;
        ASSERT_EQ(ftmStructSizeAndAlign(r.type, 23, &size, &align), 1);
        EXPECT_EQ(size, r.size23);
        EXPECT_EQ(align, r.align23);
        // Stored size: what every database reserves, whoever writes it.
        EXPECT_EQ(e->shape.size, std::max(e->sizes[ftmDatabaseMachTypeOne].size,
                                          e->sizes[ftmDatabaseMachTypeTwo].size));
        // The call above asks for type 23 only. The layouts for 1 and 24 must have been computed
        // without this test asking for them.
        EXPECT_TRUE(e->sizes[1].computed && e->sizes[24].computed);
    }
    // The flag belongs to the entry itself: 1000 and 2104 carry it, 1001 does not.
    EXPECT_TRUE(ftmFindEntry(1000)->flags & ftmFlagHasVTable);
    EXPECT_TRUE(ftmFindEntry(2104)->flags & ftmFlagHasVTable);
    EXPECT_FALSE(ftmFindEntry(1001)->flags & ftmFlagHasVTable);
    // Entry 1000 has no member records, so its record array is null and not an empty allocation.
    // Code that walks aligns has to go by nAligns, which is 0 here.
    EXPECT_EQ(ftmFindEntry(1000)->aligns, nullptr);
}

// Stored size is the larger of two layouts, so it can exceed the type 23 size. In 2064 the 8-byte
// value follows 20 bytes: with 4-byte alignment it ends at 28, with 8-byte alignment it starts at
// 24 and ends at 32. The other four cases show entries whose stored size equals their type 23
// size.
TEST_F(BuiltIn, StoredSizesWhereTypesOneAndTwentyFourDifferFromLinux) {
    // 8-byte alignment of FLOAT64 and INT64 on 1 and 24.
    const struct {
        uint32_t type, stored;
    } cases[] = {{2064, 32}, {2067, 32}, {1001, 8}, {10, 868}, {2104, 36}, {5001, 8}};
    for (const auto &c : cases) EXPECT_EQ(ftmFindEntry(c.type)->shape.size, c.stored) << c.type;
}

// The expected sizes and offsets come from mirror structs laid out by the compiler that builds
// this test. The type manager's own calculation for memory must reach the same numbers, as objects
// are read in place through these offsets.
TEST_F(BuiltIn, LocalLayoutEqualsTheCompilers) {
    const std::vector<mirror::Layout> layouts = mirror::builtInLayouts();
    ASSERT_EQ(layouts.size(), 70u);
    for (const mirror::Layout &m : layouts) {
        ftmEntry *e = ftmFindEntry(m.type);
        ASSERT_NE(e, nullptr) << m.type;
        SCOPED_TRACE(e->id.name);
        EXPECT_EQ(e->local_size, m.size);
        // Asserted, not merely expected, because the loop below indexes both arrays by the same
        // counter.
        ASSERT_EQ(e->nAligns, m.offsets.size());
        for (uint32_t i = 0; i < e->nAligns; ++i) EXPECT_EQ(e->aligns[i].offset, m.offsets[i]) << i;
        // The record of the local type, computed again, gives the same.
        ftmArchSize again = e->sizes[ftmLocalMachType];
        // The call works on the record that was just copied, so the copy has to be taken first.
        // Despite its name, again holds the earlier result.
        ftmComputeSizeAndAlign(e, ftmLocalMachType);
        EXPECT_EQ(e->sizes[ftmLocalMachType].size, again.size);
        EXPECT_EQ(e->sizes[ftmLocalMachType].align, e->local_align);
    }
    EXPECT_TRUE(signalled().empty());
}

// Picks out layouts in memory that differ from the stored ones. In 2103 the second record sits at
// 44 although ftiMember takes 48 bytes, so a base's size does not tell where the next member
// starts. In 2060 the one-byte value at 28 ends at 29, and the class is rounded up to 32.
TEST_F(BuiltIn, ReferenceClassesOfTheMemoryLayout) {
    const struct {
        uint32_t type, size, record, offset;
    } cases[] = {
        {1001, 16, 1, ftmDefaultVarrayOffset},  // fvObj: header word
        {2104, 48, 0, 8},                       // ftiMember: name after the pointer
        {2103, 56, 1, 44},                      // ftiBasicDesc: in ftiMember's tail padding
        {2060, 32, 1, 28},                      // ftiDefault_int8: value
        {1005, 64, 2, 48},                      // fvDefaultContObj: database id
        {10, 928, 6, 304},                      // fomRoot2: federated-database number
        {10, 928, 8, 568},                      // fomRoot2: fomFDInfo
    };
    for (const auto &c : cases) {
        ftmEntry *e = ftmFindEntry(c.type);
        EXPECT_EQ(e->local_size, c.size) << c.type;
        EXPECT_EQ(e->aligns[c.record].offset, c.offset) << c.type;
    }
    // ftiMember's pointer goes first in memory.
    ftmEntry *member = ftmFindEntry(2104);
    // The length is asserted before entry 0 is read. A single entry at offset 0 means that one
    // pointer in the object needs swizzling and that it lies ahead of the name at 8.
    ASSERT_EQ(member->shape.swizzle_prog_length, 1u);
    EXPECT_EQ(member->shape.swizzle_prog[0].offset, 0u);
}

// ftmAddOmShape is given a class's size in memory and its number of VArrays, and returns the
// existing entry when both agree with the table. The accepted calls must stay silent, as the
// second half counts the errors from zero.
TEST_F(BuiltIn, ObjectManagerShapeCheck) {
    const struct {
        uint32_t type, size, varrays;
    } cases[] = {{10, 928, 9}, {14, 680, 10}, {15, 288, 1},  {11, 320, 4}, {12, 32, 1},
                 {16, 48, 3},  {1006, 56, 1}, {1007, 24, 1}, {1005, 64, 1}};
    for (const auto &c : cases)
        EXPECT_EQ(ftmAddOmShape(c.type, c.size, 0, 0, 0, c.varrays), ftmFindEntry(c.type))
            << c.type;
    EXPECT_TRUE(signalled().empty());

    // 868 is the type 23 size of fomRoot2, while its size in memory is 928. The right VArray count
    // does not make up for the wrong size.
    EXPECT_EQ(ftmAddOmShape(10, 868, 0, 0, 0, 9), nullptr);
    EXPECT_EQ(ftmAddOmShape(1002, 16, 0, 0, 0, 1), nullptr);  // still a container class
    EXPECT_EQ(ftmAddOmShape(4242, 16, 0, 0, 0, 1), nullptr);
    // The errors are kept in the order of the calls, so index 0 is the wrong size and index 2 the
    // unknown type. All three share one number and level; only the text tells the causes apart.
    ASSERT_EQ(signalled().size(), 3u);
    for (const Signalled &s : signalled()) {
        EXPECT_EQ(s.level, fvErrorLevelSystemError);
        EXPECT_EQ(s.number, ftmeInitError.number);
    }
    EXPECT_EQ(signalled()[0].text, "Error in initializing Type Manager: ftmAddOmShape");
    EXPECT_EQ(signalled()[2].text,
              "Error in initializing Type Manager: ftmAddOmShape: entry not in table");
}

// Page counts and the container flag are separate settings: 1005 has 4 initial and 10 extension
// pages although its container flag is 0, while 1002 has the flag set.
TEST_F(BuiltIn, PlacementAfterStart) {
    ftmEntry *defaultCont = ftmFindEntry(1005);
    EXPECT_EQ(defaultCont->shape.newContainer, 0);
    EXPECT_EQ(defaultCont->shape.initPages, 4u);
    EXPECT_EQ(defaultCont->shape.extPages, 10u);
    ftmEntry *cont = ftmFindEntry(1002);
    EXPECT_EQ(cont->shape.newContainer, 1);
    EXPECT_EQ(ftmFindEntry(1001)->shape.initPages, 0u);
    // Both description handles are closed, holding no identifier yet.
    EXPECT_EQ(cont->shape.cppDesc.kind, fomHandleClosed);
    EXPECT_EQ(cont->shape.tmiDesc.kind, fomHandleClosed);
}

TEST_F(BuiltIn, VArrayWordsOfTheCatalogRoot) {
    // fomRoot2: the header word, two own VArrays, and the six of the two
    // fnmDiskFileId records inside its fomFDInfo, 8 bytes each in memory.
    ftmEntry *root = ftmFindEntry(10);
    // fomFDInfo starts at 568 in memory, and its two fnmDiskFileId records lie at 8 and 48 inside
    // it, 40 bytes apart. Each has its VArrays at 16, 24 and 32, which gives 592, 600, 608 and
    // then 632, 640, 648.
    const uint32_t expected[] = {8,
                                 24,
                                 296,
                                 568 + 8 + 16,
                                 568 + 8 + 24,
                                 568 + 8 + 32,
                                 568 + 48 + 16,
                                 568 + 48 + 24,
                                 568 + 48 + 32};
    ASSERT_EQ(root->shape.nVArray, 9u);
    // The offsets are held twice, in the shape and in the VArray records. Both copies have to name
    // the same words in the same order, since a VArray is addressed by its index.
    for (uint32_t i = 0; i < 9; ++i) {
        EXPECT_EQ(root->shape.offset[i], expected[i]) << i;
        EXPECT_EQ(root->varrays[i].align.offset, expected[i]) << i;
    }
    // The element type of fomRoot2's list of databases: fomSDBEnt records,
    // 8 bytes stored and in memory.
    uint32_t local = 0;
    // The return value is the stored element size; the size in memory comes back through the
    // second argument. They are equal here, but a caller must not swap them, as pointer elements
    // take 4 bytes stored and 8 in memory.
    EXPECT_EQ(ftmGetVArrayEntrySize(&root->varrays[1], &local), 8u);
    EXPECT_EQ(local, 8u);
    EXPECT_EQ(root->varrays[1].align.struct_ref, ftmFindEntry(7));
    // A VArray of 16-bit numbers.
    EXPECT_EQ(ftmGetVArrayEntrySize(&root->varrays[2], &local), 2u);
    EXPECT_EQ(local, 2u);
}

TEST_F(BuiltIn, AssociationWordsAgreeWithTheirBits) {
    // The loop below can only tell from bit 30 whether an end propagates at all. These three
    // checks pin down what is propagated: delete, both lock and delete, or lock.
    EXPECT_EQ(ftmFindAssocShape(0xCC0003F1)->prop_mode, ftmAssocPropDelete);
    EXPECT_EQ(ftmFindAssocShape(0xE40003F0)->prop_mode, ftmAssocPropLock | ftmAssocPropDelete);
    EXPECT_EQ(ftmFindAssocShape(0xD80003F0)->prop_mode, ftmAssocPropLock);
    int count = 0;
    std::set<uint32_t> words;
    // Every word of the table is found under its own number, and its
    // settings agree with what its bits say.
    const uint32_t kWords[] = {0x240003E8, 0x180003E8, 0x140003E9, 0x340003EA, 0x040003ED,
                               0x080003ED, 0xCC0003F1, 0x240003EB, 0x040003EC, 0x080003EC,
                               0xE40003F0, 0x180003EB, 0x280003E9, 0x380003EA, 0xD80003F0,
                               0x1C000BB8, 0x240007D6, 0x340007D7, 0x340007D8, 0x340007D9,
                               0x340007FB, 0x040007FA, 0x080007FA, 0x240007EC, 0x040007ED,
                               0x080007ED, 0x040007EE, 0x080007EE, 0x240007EF, 0x240007F0,
                               0x340007F7, 0x340007F8, 0x140007F1, 0x340007F2, 0x340007F3,
                               0x180007D6, 0x380007D7, 0x280007F1, 0x380007F7, 0x380007F8,
                               0x240007F9, 0x180007F9, 0x380007FB, 0x180007F0, 0x180007EF,
                               0x180007EC, 0x340007F4, 0x380007F4, 0x340007F5, 0x380007F5,
                               0x300007F6, 0x380007D9, 0x380007F3, 0x380007D8, 0x380007F2,
                               0xD4001002, 0xE8001002};
    for (uint32_t w : kWords) {
        SCOPED_TRACE(w);
        ftmAssocShape *a = ftmFindAssocShape(w);
        ASSERT_NE(a, nullptr);
        ++count;
        words.insert(w & ftmAssocKeyMask);
        EXPECT_EQ(a->number, w);
        // Bits 26 and 27 give the end, and 3 stands for an association with one direction.
        // 0x240003E8 yields 1 with bit 28 clear, so it is bidirectional and to-many. 0x1C000BB8
        // yields 3 with bit 28 set, so it is unidirectional and to-one.
        const uint32_t end = (w >> 26) & 3;
        EXPECT_EQ(a->is_bidirectional, end != 3);
        EXPECT_EQ(a->to_many, (w & 0x10000000u) == 0);  // bit 28: this end is to-one
        EXPECT_EQ(a->copy_mode, ftmAssocDrop);
        // 0x140003E9 is the one word in the list that copies on versioning; each of the others
        // drops.
        EXPECT_EQ(a->version_mode, w == 0x140003E9 ? ftmAssocCopy : ftmAssocDrop);
        // Bit 30: this end propagates.
        EXPECT_EQ(a->prop_mode != 0, (w & 0x40000000u) != 0);
        EXPECT_EQ(a->initSize, 3u);
        EXPECT_EQ(a->growthPercent, 40);
        EXPECT_EQ(a->inline_mode, 0);
    }
    // The count guards the list itself against a lost or added word. The set holds the masked
    // keys, so its size shows that no two words collapse to the same key once the bits outside
    // ftmAssocKeyMask are removed.
    EXPECT_EQ(count, 57);
    EXPECT_EQ(words.size(), 57u);
}

}  // namespace
