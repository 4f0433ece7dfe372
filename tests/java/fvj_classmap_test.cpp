// Which type numbers get a class map without member maps: the kernel's and
// the binding's built-in classes, compared in all 64 bits.
#include <gtest/gtest.h>

#include "fvj_classmap.h"

namespace {

TEST(ClassMapKinds, BuiltInClassesGetTheShortMapAndEveryOtherNumberTheFullOne) {
    const struct {
        jlong typeN;
        bool isShort;
    } cases[] = {
        {999, false},
        {1000, true},
        {1005, true},
        {1006, false},
        {1007, false},
        {1008, true},
        {1009, true},
        {1010, false},
        {4000, false},
        {4001, true},
        {4009, false},
        {4010, true},
        {4015, true},
        {4028, true},
        {4029, false},
        {4101, false},
        {4102, true},
        {8500, true},
        {8501, true},
        {8502, false},
        {9112, false},
        {9113, true},
        {9114, false},
        {9122, true},
        {9123, false},
        // A number whose upper half is set is no built-in class.
        {(jlong(1) << 32) | 9113, false},
        {-1, false},
    };
    for (const auto &c : cases) EXPECT_EQ(fvjIsShortClassMapType(c.typeN), c.isShort) << c.typeN;
}

}  // namespace
