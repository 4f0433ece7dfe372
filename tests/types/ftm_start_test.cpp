// The type manager before and after its process start; its own process,
// since the start runs once.
#include <gtest/gtest.h>

#include "platform/feh.h"
#include "types/ftm.h"

namespace {

TEST(TypeManagerStart, LookupsAnswerNullBeforeStartAndFindBuiltInsAfter) {
    EXPECT_EQ(ftmFindEntry(1001), nullptr);
    EXPECT_EQ(ftmFindShape(1001), nullptr);
    EXPECT_EQ(ftmFindAssocShape(0x240003E8), nullptr);
    EXPECT_EQ(ftmNewEntry(1500000), nullptr);
    EXPECT_STREQ(ftmGetTypeName(1001), "<UNKNOWN TYPE>");

    fehProcessInit();
    ASSERT_EQ(ftmProcessInit(), ftmOK);
    ASSERT_NE(ftmFindEntry(1001), nullptr);
    EXPECT_STREQ(ftmGetTypeName(1001), "fvObj");
    EXPECT_EQ(ftmFindShape(2104)->typeN, 2104u);
    EXPECT_EQ(ftmFindAssocShape(0x240003E8)->number, 0x240003E8u);
    // The start runs once.
    EXPECT_EQ(ftmProcessInit(), ftmOK);
    EXPECT_EQ(ftmGetShapeTable()->num_entries, 70);

    // The architecture table: 27 records, 26 being this build's memory.
    const fcvArch &memory = fcvArchs[ftmLocalMachType];
    EXPECT_EQ(memory.machType, 26);
    EXPECT_EQ(memory.layoutClass, 12);
    EXPECT_EQ(memory.vptrRule, 3);
    EXPECT_STREQ(memory.name, "Linux x86-64");
    EXPECT_EQ(ftmLocalAligns, memory.aligns);
    EXPECT_STREQ(fcvArchs[23].name, "Linux");
    EXPECT_EQ(fcvArchs[23].aligns[ftmAtFloat64].align, 4);
}

}  // namespace
