// Values crossing the JNI boundary, without a virtual machine: an object
// identifier as one jlong (its four 16-bit numbers from the low bits up)
// and a native object's address, all 64 bits.
#include <gtest/gtest.h>

#include <stdint.h>

#include <memory>

#include "fvj_session.h"

namespace {

TEST(JavaValues, AnIdentifierCrossesAsItsFourNumbersFromTheLowBitsUp) {
    const struct {
        fvId id;
        uint64_t value;
    } cases[] = {
        {{1, 2, 3, 4}, 0x0004000300020001ull},
        {{0, 0, 0, 0}, 0},
        {{0xFFFF, 0, 0, 0x8000}, 0x800000000000FFFFull},  // the slot's top bit: a negative jlong
        {{65535, 65535, 65535, 65535}, ~0ull},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(uint64_t(jfvIdToLong(c.id)), c.value) << c.id.db << "-" << c.id.slot;
        const fvId back = jfvLongToId(jlong(c.value));
        EXPECT_EQ(back.db, c.id.db);
        EXPECT_EQ(back.oc, c.id.oc);
        EXPECT_EQ(back.page, c.id.page);
        EXPECT_EQ(back.slot, c.id.slot);
    }
}

TEST(JavaValues, ANativeObjectsAddressKeepsAllItsBits) {
    const auto object = std::make_unique<int>(7);
    EXPECT_EQ(jfvLongToPointer<int>(jfvPointerToLong(object.get())), object.get());
    // An address above 4 GiB, as heap addresses here are.
    int *const high = reinterpret_cast<int *>(uintptr_t(0x00007F1234567890ull));
    EXPECT_EQ(jfvPointerToLong(high), jlong(0x00007F1234567890ll));
    EXPECT_EQ(jfvLongToPointer<int>(jfvPointerToLong(high)), high);
    EXPECT_EQ(jfvPointerToLong<int>(nullptr), 0);
}

}  // namespace
