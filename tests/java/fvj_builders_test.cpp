// The builders' signature helpers and the relationship kinds, without a
// virtual machine.
#include <gtest/gtest.h>

#include <string>

#include "fvj_builders.h"

namespace {

TEST(BuilderHelpers, ElementClassNamesAndDepthsComeFromSignatures) {
    const struct {
        const char *signature;
        char separator;
        const char *name;
        int depth;
    } cases[] = {
        {"[[Lcom/acme/Part;", '.', "com.acme.Part", 2},
        {"[Ljava/lang/String;", '/', "java/lang/String", 1},
        {"[[[I", '.', "I", 3},
        {"com/acme/Part", '.', "com.acme.Part", 0},
        // An "L" inside a name is kept; "_" and "." become the separator.
        {"[Lcom/acme/LongName_2;", '.', "com.acme.LongName.2", 1},
        {"Ljava.util.List;", '/', "java/util/List", 0},
    };
    for (const auto &c : cases) {
        std::string out(std::string(c.signature).size() + 1, '\0');
        EXPECT_EQ(fvjMemberMapBuilder::classNameFromSig(&out[0], c.signature, c.separator), c.depth)
            << c.signature;
        EXPECT_STREQ(out.c_str(), c.name) << c.signature;
        EXPECT_EQ(fvjMemberMapBuilder::arrayDepth(c.signature),
                  std::string(c.signature).find_first_not_of('['))
            << c.signature;
    }
    char name[] = "com/acme/my_part";
    fvjMemberMapBuilder::makeJavaPQClassName(name, name);
    EXPECT_STREQ(name, "com.acme.my.part");
}

TEST(BuilderHelpers, TheRangesOfTheBuiltInClassesAreExact) {
    for (unsigned n = 9100; n < 9130; ++n) {
        EXPECT_EQ(fvjMemberMapBuilder::isPrimitiveWrapperType(n), n >= 9108 && n <= 9112) << n;
        EXPECT_EQ(fvjMemberMapBuilder::isArrayWrapperType(n), n >= 9114 && n <= 9121) << n;
    }
}

TEST(BuilderHelpers, RelationshipKindsFollowDirectionCardinalityAndInlineMode) {
    const struct {
        bool bi, toMany, otherToMany;
        unsigned inlineMode;
        unsigned kind;
    } cases[] = {
        {true, false, false, 0, 1}, {true, true, false, 0, 2},    {true, false, true, 0, 3},
        {true, true, true, 0, 4},   {false, false, false, 0, 5},  {false, true, false, 0, 6},
        {true, false, false, 2, 7}, {true, true, false, 2, 8},    {true, false, true, 2, 9},
        {true, true, true, 2, 10},  {false, false, false, 2, 11}, {false, true, false, 2, 12},
        {true, true, true, 3, 4},   {false, false, false, 1, 5},
    };
    for (const auto &c : cases)
        EXPECT_EQ(fvjRelationshipKind(c.bi, c.toMany, c.otherToMany, c.inlineMode), c.kind)
            << c.bi << c.toMany << c.otherToMany << " inline " << c.inlineMode;
}

}  // namespace
