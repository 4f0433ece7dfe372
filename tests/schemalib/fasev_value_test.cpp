// The library's values: numbers of every base type with their guarded
// conversions, exact mixed-kind comparisons (checked in both operand
// orders) and printing; string descriptors; optimized strings moving
// between their fixed area and their array.
#include <gtest/gtest.h>

#include <math.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include <sstream>
#include <string>
#include <vector>

#include "fasev_value.h"
#include "fv.h"
#include "fvtest.h"

namespace {

using fvas::Numeric_Value;
using fvas::Optimized_String_Value;
using fvas::String_Value;

// The table rows use this both for a value without a type and, in the refusal test, for "no source
// type to check".
const fvBaseType kNone = fvBaseType(0);
// The raw constructor is expected to refuse this type with the same UNKNOWN_TYPE text as kNone, so
// the two can be told apart only by the error's base_type().
const fvBaseType kVString = fvBaseType(15);

// A pointer value can only be made through the raw constructor, since the numeric ones refuse
// fvbPointer. The address of the parameter is enough because the bytes are copied during
// construction. The parameter is signed, so pointerValue(-2) gives an all-ones pattern with the
// lowest bit clear.
Numeric_Value pointerValue(intptr_t p) { return Numeric_Value(&p, fvbPointer); }
// Together with ull and dbl this fixes which constructor overload runs. A plain literal such as 1
// becomes a long long first, and the overload matters because a refusal names its source kind:
// int64 here, uint64 and float64 for the other two.
Numeric_Value ll(long long v, fvBaseType t) { return Numeric_Value(v, t); }
Numeric_Value ull(unsigned long long v, fvBaseType t) { return Numeric_Value(v, t); }
Numeric_Value dbl(double v, fvBaseType t) { return Numeric_Value(v, t); }

// ---- Construction ------------------------------------------------------------------------------

TEST(NumericValue, ConstructionStoresTheConvertedValueInTheFirstBytesAndZeroesTheRest) {
    // Wide sources are cut to the low bytes of the target type. 300.9 truncates to 300, and 300 -
    // 256 leaves 44. 1e10 is 2 * 2^32 + 1410065408, and that remainder is 0x540be400, stored low
    // byte first as 00 e4 0b 54. -1.5 truncates to -1, which is all ones in 64 bits. The expected
    // bytes assume a little-endian machine.
    const struct {
        const char *name;
        Numeric_Value value;
        fvBaseType type;
        std::vector<unsigned char> bytes;  // all 8, in memory order on this machine
    } cases[] = {
        {"default", Numeric_Value(), kNone, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"-1 as int8", ll(-1, fvbInt8), fvbInt8, {0xff, 0, 0, 0, 0, 0, 0, 0}},
        {"300.9 as uint8", dbl(300.9, fvbUInt8), fvbUInt8, {44, 0, 0, 0, 0, 0, 0, 0}},
        {"-2 as uint16", ll(-2, fvbUInt16), fvbUInt16, {0xfe, 0xff, 0, 0, 0, 0, 0, 0}},
        {"2^32+5 as int32", ull(0x100000005ull, fvbInt32), fvbInt32, {5, 0, 0, 0, 0, 0, 0, 0}},
        {"1e10 as uint32 (low word of the 64-bit truncation)",
         dbl(1e10, fvbUInt32),
         fvbUInt32,
         {0x00, 0xe4, 0x0b, 0x54, 0, 0, 0, 0}},
        {"-1.5 as uint64",
         dbl(-1.5, fvbUInt64),
         fvbUInt64,
         {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
        {"2^63 as uint64", ull(1ull << 63, fvbUInt64), fvbUInt64, {0, 0, 0, 0, 0, 0, 0, 0x80}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.value.type(), c.type);
        EXPECT_EQ(c.value.is_valid(), c.type != kNone);
        // The value has to sit at the very start of the object, so that address() can be handed on
        // as a pointer to a number of the given type.
        EXPECT_EQ(c.value.address(), static_cast<const void *>(&c.value));
        // All eight bytes are compared, not just the width of the type, so a constructor that left
        // the upper bytes unset would fail here.
        EXPECT_EQ(0, memcmp(c.value.address(), c.bytes.data(), 8));
    }
}

TEST(NumericValue, RawBytesAreCopiedByTheirKindsWidthAlsoForFloatsAndPointers) {
    // -2.25 has an exact float form, so widening it to double gives the same number and the
    // comparison needs no tolerance.
    const float f = -2.25f;
    const Numeric_Value fv(const_cast<float *>(&f), fvbFloat32);
    EXPECT_EQ(static_cast<double>(fv), -2.25);
    unsigned char eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The same eight source bytes are read twice. As int16 only the first two may be taken and the
    // other six must come out zero; as a pointer all eight are taken.
    const Numeric_Value i16(eight, fvbInt16);
    EXPECT_EQ(0, memcmp(i16.address(), "\x01\x02\0\0\0\0\0\0", 8));
    const Numeric_Value p(eight, fvbPointer);
    EXPECT_EQ(0, memcmp(p.address(), eight, 8));
    // Half of the object is the eight value bytes checked above. A size change would show up here
    // before it upset code that depends on the layout.
    EXPECT_EQ(sizeof(Numeric_Value), 16u);
}

TEST(NumericValue, UnacceptedTypesAreRefusedNamingTypeAndSource) {
    unsigned char bytes[8] = {};
    // Each construction is wrapped in a function because it throws. Built directly in the table,
    // the first row would end the test before the loop's try block was entered.
    const struct {
        const char *name;
        std::function<void()> make;
        const char *message;
        fvBaseType type, source;
    } cases[] = {
        {"raw none", [&] { Numeric_Value(bytes, kNone); },
         "libas: Attempt to construct Numeric_Value as basic type UNKNOWN_TYPE", kNone, kNone},
        {"raw string", [&] { Numeric_Value(bytes, kVString); },
         "libas: Attempt to construct Numeric_Value as basic type UNKNOWN_TYPE", kVString, kNone},
        {"long long as pointer", [] { ll(1, fvbPointer); },
         "libas: Attempt to construct Numeric_Value as basic type * using int64", fvbPointer,
         fvbInt64},
        {"unsigned as none", [] { ull(1, kNone); },
         "libas: Attempt to construct Numeric_Value as basic type UNKNOWN_TYPE using uint64", kNone,
         fvbUInt64},
        {"double as pointer", [] { dbl(1, fvbPointer); },
         "libas: Attempt to construct Numeric_Value as basic type * using float64", fvbPointer,
         fvbFloat64},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.make();
            ADD_FAILURE() << "not refused";
        } catch (const fvas::ConstructNumericValueError &e) {
            EXPECT_EQ(e.code(), 15552u);
            EXPECT_STREQ(static_cast<const char *>(e), c.message);
            EXPECT_EQ(e.base_type(), c.type);
            // The raw constructor has bytes but no source number, so its rows carry kNone and the
            // error's source_type() is left unchecked for them.
            if (c.source != kNone) {
                EXPECT_EQ(e.source_type(), c.source);
            }
        }
    }
}

// ---- Conversions -------------------------------------------------------------------------------

enum Target {
    // The order matters only when reading a failure: the conversion test prints the target as its
    // number, from 0 for this one up to 11 for kPtr.
    kChar,
    kSChar,
    kUChar,
    kShort,
    kUShort,
    kInt,
    kUInt,
    kFloat,
    kDouble,
    kLL,
    kULL,
    kPtr
};

// The conversion's result as text, or "refused: " and the error's text.
std::string convert(const Numeric_Value &v, Target t) {
    char text[64];
    try {
        switch (t) {
        case kChar: return std::to_string(int(static_cast<char>(v)));
        case kSChar: return std::to_string(int(static_cast<signed char>(v)));
        case kUChar: return std::to_string(int(static_cast<unsigned char>(v)));
        case kShort: return std::to_string(static_cast<short>(v));
        case kUShort: return std::to_string(static_cast<unsigned short>(v));
        case kInt: return std::to_string(static_cast<int>(v));
        case kUInt: return std::to_string(static_cast<unsigned int>(v));
        case kFloat:
            // Nine significant digits are enough to tell any two floats apart, and seventeen do
            // the same for doubles below. A result that is off by one rounding step therefore
            // changes the text.
            snprintf(text, sizeof text, "%.9g", double(static_cast<float>(v)));
            return text;
        case kDouble: snprintf(text, sizeof text, "%.17g", static_cast<double>(v)); return text;
        case kLL: return std::to_string(static_cast<long long>(v));
        case kULL: return std::to_string(static_cast<unsigned long long>(v));
        case kPtr:
            snprintf(text, sizeof text, "%#lx", (unsigned long)(uintptr_t) static_cast<void *>(v));
            return text;
        }
    } catch (const fvas::IllegalNumericConvert &e) {
        // The error must point at the very object that was converted, not at a copy. That is why
        // the value is taken by reference here and why it has to outlive the error's use.
        EXPECT_EQ(e.value(), &v);
        EXPECT_EQ(e.code(), 15613u);
        return std::string("refused: ") + static_cast<const char *>(e);
    }
    // Reached only if the target is none of the enumerators, as every case returns. The text
    // matches no expected result, so such a row would fail.
    return "?";
}

// Each row goes through two steps: a constructor may already change the number, then convert()
// asks for the target type. With 16777217 as float32 the loss happens in the first step, since a
// float has 24 significant bits and the tie rounds to the even 16777216. With uint8 300.9 the
// stored value is already 44.
TEST(NumericValue, ConversionsFollowTheSourceKindAndRefuseWhatItCannotGive) {
    // The width of the truncation explains pairs that look inconsistent. 5e9 to unsigned int
    // passes through 64 bits and keeps 5000000000 - 2^32 = 705032704, while 5e9 to int is
    // truncated in 32 bits, does not fit and gives -2147483648. Likewise 70000.5 to short becomes
    // 70000, then 70000 - 65536 = 4464. For integers made into pointers, int32 -1 is sign-extended
    // to all ones, but uint32 4e9 is zero-extended to 0xee6b2800.
    const struct {
        const char *name;
        Numeric_Value value;
        Target target;
        const char *expected;
    } cases[] = {
        // An invalid value is zero, except as a pointer.
        {"none", Numeric_Value(), kInt, "0"},
        {"none", Numeric_Value(), kDouble, "0"},
        {"none", Numeric_Value(), kULL, "0"},
        {"none", Numeric_Value(), kPtr,
         "refused: libas: Illegal conversion from UNKNOWN_TYPE to *"},
        // Integer sources: low bits of the sign- or zero-extended value.
        {"int8 -1", ll(-1, fvbInt8), kInt, "-1"},
        {"int8 -1", ll(-1, fvbInt8), kUChar, "255"},
        {"int8 -1", ll(-1, fvbInt8), kULL, "18446744073709551615"},
        {"int8 -1", ll(-1, fvbInt8), kPtr, "refused: libas: Illegal conversion from int8 to *"},
        {"uint8 300.9", dbl(300.9, fvbUInt8), kInt, "44"},
        {"int16 -2", ll(-2, fvbInt16), kUShort, "65534"},
        {"int16 -2", ll(-2, fvbInt16), kUInt, "4294967294"},
        {"uint16 65535", ll(65535, fvbUInt16), kShort, "-1"},
        {"uint16 65535", ll(65535, fvbUInt16), kLL, "65535"},
        {"char -3", ll(-3, fvbChar), kSChar, "-3"},
        {"uint32 4e9", ll(4000000000LL, fvbUInt32), kInt, "-294967296"},
        {"uint32 4e9", ll(4000000000LL, fvbUInt32), kLL, "4000000000"},
        {"uint32 4e9", ll(4000000000LL, fvbUInt32), kPtr, "0xee6b2800"},
        {"int32 -1", ll(-1, fvbInt32), kPtr, "0xffffffffffffffff"},
        {"int64 2^40+7", ll((1LL << 40) + 7, fvbInt64), kInt, "7"},
        {"int64 2^40+7", ll((1LL << 40) + 7, fvbInt64), kPtr, "0x10000000007"},
        {"int64 -1 from unsigned", ull(~0ull, fvbInt64), kLL, "-1"},
        {"uint64 max", ull(~0ull, fvbUInt64), kDouble, "1.8446744073709552e+19"},
        {"uint64 max", ull(~0ull, fvbUInt64), kFloat, "1.84467441e+19"},
        {"uint64 max", ull(~0ull, fvbUInt64), kInt, "-1"},
        // Rounded once to the target, from the exact integer.
        {"float32 of 2^24+1", ll(16777217, fvbFloat32), kDouble, "16777216"},
        {"float32 of 2^64-1", ull(~0ull, fvbFloat32), kDouble, "1.8446744073709552e+19"},
        // Float sources: truncated toward zero to the width the target
        // asks, then narrowed.
        {"float32 3.5", dbl(3.5, fvbFloat32), kChar, "3"},
        {"float32 3.5", dbl(3.5, fvbFloat32), kUInt, "3"},
        {"float32 3.5", dbl(3.5, fvbFloat32), kDouble, "3.5"},
        {"float32 3.5", dbl(3.5, fvbFloat32), kPtr,
         "refused: libas: Illegal conversion from float32 to *"},
        {"float64 -7.9", dbl(-7.9, fvbFloat64), kLL, "-7"},
        {"float64 -7.9", dbl(-7.9, fvbFloat64), kULL, "18446744073709551609"},
        {"float64 70000.5", dbl(70000.5, fvbFloat64), kShort, "4464"},
        {"float64 -1", dbl(-1.0, fvbFloat64), kUInt, "4294967295"},
        {"float64 5e9", dbl(5e9, fvbFloat64), kUInt, "705032704"},
        // Out of the truncation's range: the integer's indefinite value.
        {"float64 5e9", dbl(5e9, fvbFloat64), kInt, "-2147483648"},
        {"float64 1e300", dbl(1e300, fvbFloat64), kLL, "-9223372036854775808"},
        {"float64 nan", dbl(NAN, fvbFloat64), kInt, "-2147483648"},
        {"float64 1e300", dbl(1e300, fvbFloat64), kULL, "9223372036854775808"},
        {"float64 1.5e19", dbl(1.5e19, fvbFloat64), kULL, "15000000000000000000"},
        // The pointer: its low word as int, its whole width as a number.
        {"pointer", pointerValue(0x123456789), kInt, "591751049"},
        {"pointer", pointerValue(0x123456789), kUInt, "591751049"},
        {"pointer", pointerValue(0x123456789), kLL, "4886718345"},
        {"pointer", pointerValue(-2), kULL, "18446744073709551614"},
        {"pointer", pointerValue(0x123456789), kPtr, "0x123456789"},
        {"pointer", pointerValue(0x123456789), kChar,
         "refused: libas: Illegal conversion from * to char"},
        {"pointer", pointerValue(1), kSChar, "refused: libas: Illegal conversion from * to int8"},
        {"pointer", pointerValue(1), kUChar, "refused: libas: Illegal conversion from * to uint8"},
        {"pointer", pointerValue(1), kShort, "refused: libas: Illegal conversion from * to int16"},
        {"pointer", pointerValue(1), kUShort,
         "refused: libas: Illegal conversion from * to uint16"},
        {"pointer", pointerValue(1), kFloat,
         "refused: libas: Illegal conversion from * to float32"},
        {"pointer", pointerValue(1), kDouble,
         "refused: libas: Illegal conversion from * to float64"},
    };
    for (const auto &c : cases) {
        unsigned char before[sizeof(Numeric_Value)];
        // The whole object is saved, type and padding included, to show that neither a successful
        // nor a refused conversion writes to its source.
        memcpy(before, &c.value, sizeof before);
        EXPECT_EQ(convert(c.value, c.target), c.expected) << c.name << " to target " << c.target;
        EXPECT_EQ(0, memcmp(before, &c.value, sizeof before)) << c.name;
    }
}

TEST(NumericValue, KindQuestions) {
    // The two answers are not opposites: int32, int64 and the pointer are neither small nor float.
    // Code that branches on them needs a third path for these kinds.
    const struct {
        fvBaseType type;
        bool small, isFloat;
    } cases[] = {
        {fvbChar, true, false},    {fvbUInt16, true, false},  {fvbInt32, false, false},
        {fvbFloat32, false, true}, {fvbFloat64, false, true}, {fvbPointer, false, false},
        {fvbInt64, false, false},
    };
    for (const auto &c : cases) {
        // Eight zero bytes cover the widest kind, so one buffer serves the raw constructor for
        // every row.
        unsigned char zero[8] = {};
        const Numeric_Value v(zero, c.type);
        EXPECT_EQ(v.isSmall(), c.small) << c.type;
        EXPECT_EQ(v.isFloat(), c.isFloat) << c.type;
    }
    EXPECT_FALSE(Numeric_Value().isSmall());
    EXPECT_FALSE(Numeric_Value().isFloat());
}

// ---- Comparisons -------------------------------------------------------------------------------

// The six answers as "==,!=,<,>,<=,>=" letters (T/F), or "refused: " and
// the error's text. A refusal must leave both values as they were.
std::string compareAll(const Numeric_Value &a, const Numeric_Value &b) {
    // Saved before any operator runs, so the checks at the end hold for answered and refused pairs
    // alike.
    unsigned char ba[sizeof a], bb[sizeof b];
    memcpy(ba, &a, sizeof a);
    memcpy(bb, &b, sizeof b);
    std::string out;
    try {
        // The list is evaluated from left to right and in full before the loop starts. If an
        // operator throws, no letter has been added yet and the operators after it are not run, so
        // the result is either six letters or a refusal, not a mix.
        for (bool r : {a == b, a != b, a<b, a> b, a <= b, a >= b}) out += r ? 'T' : 'F';
    } catch (const fvas::IllegalNumericCompare &e) {
        EXPECT_EQ(e.code(), 15612u);
        // The error keeps the operands in the order they were written, which is why a refusal
        // reads differently when the pair is swapped.
        EXPECT_EQ(e.left(), &a);
        EXPECT_EQ(e.right(), &b);
        out = std::string("refused: ") + static_cast<const char *>(e);
    }
    EXPECT_EQ(0, memcmp(ba, &a, sizeof a));
    EXPECT_EQ(0, memcmp(bb, &b, sizeof b));
    return out;
}

// The answers of b against a given those of a against b.
std::string mirrored(const std::string &answers) {
    // A refusal is longer than six characters and passes through unchanged; only a full set of
    // answers can be mirrored.
    if (answers.size() != 6) return answers;
    // Swapping the operands exchanges < with > and <= with >=, while == and != stay. "FTTFTF" for
    // less thus becomes "FTFTFT" for greater. The NaN row, "FTFFFF", is its own mirror.
    return {answers[0], answers[1], answers[3], answers[2], answers[5], answers[4]};
}

// The rows are chosen so that a conversion to one common type would give a wrong answer. Cutting
// 3.5 to an integer would make it equal to 3. Reading int32 -1 as unsigned would make it equal to
// the uint64 maximum. The float32 form of 0.1 is slightly above the float64 form, so widening must
// not round the two together.
TEST(NumericValue, ComparisonsCompareNumbersInEitherOperandOrder) {
    const std::string less = "FTTFTF", greater = "FTFTFT", equal = "TFFFTT";
    const struct {
        const char *name;
        Numeric_Value a, b;
        std::string expected;  // for a against b; b against a is mirrored
        // Empty means that the swapped pair is answered and its letters follow from the expected
        // ones. Refused pairs need their own text, because the message names the kinds in operand
        // order.
        std::string swappedRefusal;
    } cases[] = {
        {"int8 3, float32 3.5", ll(3, fvbInt8), dbl(3.5, fvbFloat32), less, ""},
        {"int32 5, float64 5", ll(5, fvbInt32), dbl(5, fvbFloat64), equal, ""},
        {"int64 5, float32 5", ll(5, fvbInt64), dbl(5, fvbFloat32), equal, ""},
        {"float32 0.1, float64 0.1", dbl(0.1, fvbFloat32), dbl(0.1, fvbFloat64), greater, ""},
        {"float64 nan, float64 1", dbl(NAN, fvbFloat64), dbl(1, fvbFloat64), "FTFFFF", ""},
        // int64 beyond 32 bits against a float: decided by signs or refused.
        {"int64 2^40, float64 -1", ll(1LL << 40, fvbInt64), dbl(-1, fvbFloat64), greater, ""},
        {"int64 -2^40, float64 0", ll(-(1LL << 40), fvbInt64), dbl(0, fvbFloat64), less, ""},
        {"int64 2^40, float64 5", ll(1LL << 40, fvbInt64), dbl(5, fvbFloat64),
         "refused: libas: Illegal comparison of int64 and float64",
         "refused: libas: Illegal comparison of float64 and int64"},
        {"int64 -2^40, float32 -5", ll(-(1LL << 40), fvbInt64), dbl(-5, fvbFloat32),
         "refused: libas: Illegal comparison of int64 and float32",
         "refused: libas: Illegal comparison of float32 and int64"},
        // uint64 from 2^32 against a float: only a negative float decides.
        {"uint64 7, float64 7", ull(7, fvbUInt64), dbl(7, fvbFloat64), equal, ""},
        {"uint64 2^40, float32 -1", ull(1ull << 40, fvbUInt64), dbl(-1, fvbFloat32), greater, ""},
        {"uint64 2^40, float64 1", ull(1ull << 40, fvbUInt64), dbl(1, fvbFloat64),
         "refused: libas: Illegal comparison of uint64 and float64",
         "refused: libas: Illegal comparison of float64 and uint64"},
        // uint64 against signed kinds.
        {"uint64 max, int32 -1", ull(~0ull, fvbUInt64), ll(-1, fvbInt32), greater, ""},
        {"int64 -1, uint64 1", ll(-1, fvbInt64), ull(1, fvbUInt64), less, ""},
        {"uint64 2^63, int64 2^62", ull(1ull << 63, fvbUInt64), ll(1LL << 62, fvbInt64), greater,
         ""},
        {"uint64 3, uint8 3", ull(3, fvbUInt64), ll(3, fvbUInt8), equal, ""},
        {"uint64 max, pointer -1", ull(~0ull, fvbUInt64), pointerValue(-1), greater, ""},
        // Other integer pairs as signed 64-bit numbers.
        {"uint32 4e9, int32 -1", ll(4000000000LL, fvbUInt32), ll(-1, fvbInt32), greater, ""},
        {"char -1, uint8 255", ll(-1, fvbChar), ll(255, fvbUInt8), less, ""},
        {"pointer 2^40, int32 7", pointerValue(1LL << 40), ll(7, fvbInt32), greater, ""},
        {"pointer 7, int64 7", pointerValue(7), ll(7, fvbInt64), equal, ""},
        // Refused kinds.
        {"pointer, int8", pointerValue(1), ll(1, fvbInt8),
         "refused: libas: Illegal comparison of * and int8",
         "refused: libas: Illegal comparison of int8 and *"},
        {"pointer, float64", pointerValue(1), dbl(1, fvbFloat64),
         "refused: libas: Illegal comparison of * and float64",
         "refused: libas: Illegal comparison of float64 and *"},
        {"none, int32 0", Numeric_Value(), ll(0, fvbInt32),
         "refused: libas: Illegal comparison of UNKNOWN_TYPE and int32",
         "refused: libas: Illegal comparison of int32 and UNKNOWN_TYPE"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(compareAll(c.a, c.b), c.expected);
        EXPECT_EQ(compareAll(c.b, c.a),
                  c.swappedRefusal.empty() ? mirrored(c.expected) : c.swappedRefusal);
    }
}

// ---- Printing ----------------------------------------------------------------------------------

TEST(NumericValue, PrintingUsesTheMatchingBuiltInType) {
    // Char and uint8 values must print as numbers, not as characters, and a pointer as a plain
    // decimal number: 0x123456789 gives 4886718345. A value without a type prints as 0, in line
    // with its conversion to int.
    const struct {
        Numeric_Value value;
        const char *text;
    } cases[] = {
        {ull(1ull << 63, fvbUInt64), "9223372036854775808"},
        {ll(-(1LL << 40), fvbInt64), "-1099511627776"},
        {ll(4000000000LL, fvbUInt32), "4000000000"},
        {ll(-5, fvbChar), "-5"},
        {ll(200, fvbUInt8), "200"},
        {ll(-7, fvbInt16), "-7"},
        {dbl(3.5, fvbFloat32), "3.5"},
        {dbl(-0.25, fvbFloat64), "-0.25"},
        {pointerValue(0x123456789), "4886718345"},
        {Numeric_Value(), "0"},
    };
    for (const auto &c : cases) {
        std::ostringstream out;
        out << c.value;
        EXPECT_EQ(out.str(), c.text);
    }
    // The number goes through the stream's normal formatting, so a base set by the caller still
    // applies.
    std::ostringstream hex;
    hex << std::hex << ll(255, fvbInt32);
    EXPECT_EQ(hex.str(), "ff");
}

// ---- String descriptors ------------------------------------------------------------------------

TEST(StringValue, KindsAndTheirViewsAsStringClasses) {
    // This object owns the characters. Everything below works on a copy of its first word, so it
    // must stay alive and unchanged until the end of the test.
    fvVString stored("hello");
    void *word;
    memcpy(&word, static_cast<void *>(&stored), sizeof word);
    String_Value v(word, fvas::fvAsVString, 0);
    EXPECT_TRUE(v.is_vstring());
    EXPECT_FALSE(v.is_utf8string() || v.is_optimized_string() || v.is_ststring());
    EXPECT_EQ(v.stringP(), word);
    EXPECT_EQ(v.fixedLength(), 0u);
    // Copying duplicates the word and the kind, not the characters behind them.
    const String_Value copy = v;
    EXPECT_EQ(copy.stringP(), word);
    EXPECT_EQ(copy.type(), fvas::fvAsVString);

    // The view reads the stored string through the copied word.
    fvVString *view = v;
    // Asserted rather than expected, because the next line reads through the pointer.
    ASSERT_NE(view->head(), nullptr);
    EXPECT_STREQ(view->head(), "hello");
    // Five letters and the terminating zero: the size counts array elements, not characters of
    // text.
    EXPECT_EQ(view->size(), 6u);

    const struct {
        fvas::fvAsStringType kind;
        // The numbers double as the values expected from the error's requested(), so they must
        // stay in step with the library's enumeration.
        int asked;  // 1 fvVString*, 2 fvUtf8String*, 3 Optimized_String_Value
        const char *message;
    } refusals[] = {
        {fvas::fvAsVString, 2, "libas: Attempt to access fvVString as fvUtf8String"},
        {fvas::fvAsUtf8String, 1, "libas: Attempt to access fvUtf8String as fvVString"},
        {fvas::fvAsOptimizedString, 1, "libas: Attempt to access optimized string as fvVString"},
        {fvas::fvAsSTString, 3, "libas: Attempt to access fvSTString as optimized string"},
        {fvas::fvAsStringType(9), 2,
         "libas: Attempt to access string of unknown type as fvUtf8String"},
    };
    for (const auto &r : refusals) {
        // Every row uses the same word; the kind alone decides the outcome. The kind cast from 9
        // has no name of its own, and the message must still be well formed.
        String_Value s(word, r.kind, 0);
        try {
            if (r.asked == 1) (void)static_cast<fvVString *>(s);
            if (r.asked == 2) (void)static_cast<fvUtf8String *>(s);
            if (r.asked == 3) (void)Optimized_String_Value(s);
            ADD_FAILURE() << r.message;
        } catch (const fvas::WrongStringType &e) {
            EXPECT_EQ(e.code(), 15595u);
            EXPECT_STREQ(static_cast<const char *>(e), r.message);
            // The error refers to the descriptor that was asked. For the optimized string this
            // means the constructor has to work on s itself, not on a copy of it.
            EXPECT_EQ(e.string_value_of(), &s);
            EXPECT_EQ(int(e.requested()), r.asked);
        }
        EXPECT_EQ(s.type(), r.kind);
        EXPECT_EQ(s.stringP(), word);
    }
    String_Value utf8(word, fvas::fvAsUtf8String, 0);
    // The string pointer handed out is the address of the descriptor itself. It is therefore valid
    // only as long as the descriptor lives, however long the stored string does.
    EXPECT_EQ(static_cast<void *>(static_cast<fvUtf8String *>(utf8)), static_cast<void *>(&utf8));
}

// ---- Optimized strings -------------------------------------------------------------------------

// A transient object holding an optimized string of fixed length 8.
struct Fixed8 {
    // The array must come first and the fixed area right behind it. The descriptor receives only
    // the object's address and the length 8, so it has to find both parts by position.
    fpiVArray<char> array;
    // Seven bytes hold text. The last is both the terminating zero of a full text and the flag: 0
    // means the text is here, 1 means it is in the array.
    char fixed[8] = {};
};
// Padding between the two members would put the fixed area somewhere other than where the library
// looks for it, so a changed layout should stop the build.
static_assert(offsetof(Fixed8, fixed) == sizeof(fpiVArray<char>),
              "the fixed area follows the array at once");

class OptimizedString : public ::testing::Test {
protected:
    // Declared before the descriptor because members are initialized in order and the descriptor
    // takes this object's address. Each test gets a fresh pair, with an empty array and a zeroed
    // fixed area.
    Fixed8 object;
    Optimized_String_Value s{String_Value(&object, fvas::fvAsOptimizedString, 8)};

    std::string text() {
        // Sized by length(), which may exceed the text, plus one for the zero. The filling is
        // non-zero, so the terminator that ends the returned string has to come from get_copy.
        std::vector<char> buffer(s.length() + 1, '\x7f');
        s.get_copy(buffer.data());
        return buffer.data();
    }
    // Reads the fixed bytes directly, bypassing the descriptor. The limit of 8 keeps the read
    // inside the area even if it holds no zero.
    std::string fixedText() { return std::string(object.fixed, strnlen(object.fixed, 8)); }
};

// One long sequence on a single object: every step starts from the state the previous one left, so
// steps cannot be reordered or removed on their own.
TEST_F(OptimizedString, TextsMoveBetweenTheFixedAreaAndTheArray) {
    EXPECT_EQ(s.stringP(), static_cast<void *>(&object));
    EXPECT_EQ(s.fixed_length(), 8u);
    EXPECT_FALSE(s.isVArray());
    // The text is empty, yet the length is 7. In the fixed area length() gives the room for
    // characters, 8 less the flag byte, not the length of the text.
    EXPECT_EQ(s.length(), 7u);

    // Seven characters fill the fixed area; the zero lands on the flag.
    EXPECT_TRUE(s.set("abcdefg"));
    EXPECT_EQ(object.array.size(), 0u);
    EXPECT_EQ(0, memcmp(object.fixed, "abcdefg\0", 8));
    EXPECT_EQ(text(), "abcdefg");

    // Beyond the fixed area: an array of n + 1 elements, flagged.
    EXPECT_TRUE(s.resize(8));
    EXPECT_TRUE(s.isVArray());
    EXPECT_EQ(object.fixed[7], 1);
    // Eight characters plus the terminating zero.
    EXPECT_EQ(object.array.size(), 9u);
    EXPECT_EQ(s.length(), 8u);
    // The resize must carry the old text over from the fixed area and end the new array with a
    // zero.
    EXPECT_STREQ(object.array.head(), "abcdefg");
    EXPECT_EQ(object.array.head()[8], 0);

    // A text of length() characters is copied without resizing.
    EXPECT_TRUE(s.set("ABCDEFGH"));
    // Eight characters fit the array of nine exactly, so its size stays the same.
    EXPECT_EQ(object.array.size(), 9u);
    EXPECT_EQ(text(), "ABCDEFGH");
    EXPECT_EQ(s[7], 'H');

    // Back within the fixed area: cut, moved back, the array emptied.
    EXPECT_TRUE(s.resize(3));
    EXPECT_FALSE(s.isVArray());
    EXPECT_EQ(object.fixed[7], 0);
    EXPECT_EQ(object.array.size(), 0u);
    // Emptying also gives up the array's storage, so a pointer taken from head() before the resize
    // must not be used after it.
    EXPECT_EQ(object.array.head(), nullptr);
    EXPECT_EQ(fixedText(), "ABC");
    // The text is now "ABC", but the length is again the room in the fixed area and not the 3 that
    // was asked for.
    EXPECT_EQ(s.length(), 7u);

    // Longer texts go to the array through set, shorter ones come back.
    EXPECT_TRUE(s.set("0123456789abc"));
    EXPECT_TRUE(s.isVArray());
    // Thirteen characters and the zero. Unlike the resize above, this growth is started by set
    // itself.
    EXPECT_EQ(object.array.size(), 14u);
    EXPECT_EQ(text(), "0123456789abc");
    EXPECT_TRUE(s.set("xy"));
    EXPECT_FALSE(s.isVArray());
    EXPECT_EQ(object.array.size(), 0u);
    EXPECT_EQ(fixedText(), "xy");

    // Within the fixed area a resize only cuts.
    EXPECT_TRUE(s.set("1234567"));
    EXPECT_TRUE(s.resize(4));
    EXPECT_EQ(fixedText(), "1234");
}

TEST_F(OptimizedString, ClearingEmptiesOnlyAnArrayAndNullSetEmptiesInPlace) {
    ASSERT_TRUE(s.set("abc"));
    s.clear();
    // The text survives because clear() acts only on a string held in the array.
    EXPECT_EQ(fixedText(), "abc");

    ASSERT_TRUE(s.set("a text for the array"));
    s.set(nullptr);
    // A null text empties the string where it lies: the flag and the array stay, and only the text
    // becomes empty. It takes clear() to go back to the fixed area, as the next step shows.
    EXPECT_TRUE(s.isVArray());
    EXPECT_EQ(text(), "");
    ASSERT_TRUE(s.set("another text for the array"));
    s.clear();
    EXPECT_FALSE(s.isVArray());
    EXPECT_EQ(object.array.size(), 0u);
    EXPECT_EQ(fixedText(), "");

    ASSERT_TRUE(s.set("abc"));
    EXPECT_TRUE(s.resize(0));
    EXPECT_EQ(fixedText(), "abc");  // resize(0) is clear(): nothing to do here
    // Setting an empty text is what does empty a string in the fixed area, where clear() and
    // resize(0) leave it alone.
    ASSERT_TRUE(s.set(""));
    EXPECT_EQ(text(), "");
}

TEST_F(OptimizedString, IndexesBeyondTheTextAreRefusedAndChangeNothing) {
    ASSERT_TRUE(s.set("abcdefg"));
    // The non-const operator gives access to the character itself, so this writes into the object.
    // The constant reference below selects the read-only form on the same descriptor.
    s[0] = 'z';
    const Optimized_String_Value &constant = s;
    EXPECT_EQ(constant[6], 'g');
    // The upper limit in the message is length() - 1: 6 for the fixed area, 11 for a
    // twelve-character array text. The message prints the index as signed, so 4000000000 - 2^32
    // appears as -294967296, while the error's index() must still return the unsigned original.
    const struct {
        bool inArray;
        unsigned index;
        const char *message;
    } cases[] = {
        {false, 7, "libas: String index 7 is out of range of [0-6]"},
        {false, 4000000000u, "libas: String index -294967296 is out of range of [0-6]"},
        {true, 12, "libas: String index 12 is out of range of [0-11]"},
    };
    for (const auto &c : cases) {
        if (c.inArray) {
            // Moves the text to the array for the last row. The rows before it rely on the
            // seven-character text still being in the fixed area, so the array row has to stay
            // last.
            ASSERT_TRUE(s.set("zbcdefghijkl"));
        }
        const std::string before = text();
        // Form 0 goes through the writable operator and form 1 through the const one. Both must
        // refuse with the same error and name s, which the constant reference also denotes.
        for (int form = 0; form < 2; ++form) {
            try {
                if (form == 0) (void)s[c.index];
                else (void)constant[c.index];
                ADD_FAILURE() << c.message;
            } catch (const fvas::StringBoundsError &e) {
                EXPECT_EQ(e.code(), 15610u);
                EXPECT_STREQ(static_cast<const char *>(e), c.message);
                EXPECT_EQ(e.index(), c.index);
                EXPECT_EQ(e.length(), s.length());
                EXPECT_EQ(e.optimized_string_of(), &s);
            }
        }
        EXPECT_EQ(text(), before);
    }
}

TEST_F(OptimizedString, GetCopyAllocatesWhenGivenNoBuffer) {
    ASSERT_TRUE(s.set("0123456789"));
    // With no buffer given, the copy is allocated with new[] and belongs to the caller, who must
    // release it with delete[]. This is checked once for a text in the array and once for one in
    // the fixed area.
    char *copy = s.get_copy(nullptr);
    EXPECT_STREQ(copy, "0123456789");
    delete[] copy;
    ASSERT_TRUE(s.set("abc"));
    copy = s.get_copy(nullptr);
    EXPECT_STREQ(copy, "abc");
    delete[] copy;

    // Copies share nothing with the descriptor they came from.
    const Optimized_String_Value other = s;
    // Both descriptors lead to the same stored object, so copying a descriptor does not copy the
    // text.
    EXPECT_EQ(other.stringP(), s.stringP());
    EXPECT_EQ(other.fixed_length(), 8u);
}

// ---- With exceptions off -----------------------------------------------------------------------

TEST(NumericValue, WithExceptionsOffARefusalIsReportedOnceAndEndsTheProcess) {
    // The refusal ends the process, so it runs in a child whose exit status and error output are
    // examined here. The switch is changed only there, and the other tests keep their exceptions.
    const fvtest::ChildResult child = fvtest::runInChild([] {
        fvas::asException::_enabled = 0;
        const Numeric_Value p = pointerValue(1);
        (void)static_cast<char>(p);
        // Reached only if the conversion returns. Status 0 then differs from the expected 1, so a
        // missing refusal cannot pass unnoticed.
        _exit(0);
    });
    EXPECT_TRUE(child.exited);
    EXPECT_EQ(child.exitStatus, 1);
    const std::string message = "libas: Illegal conversion from * to char";
    const size_t first = child.err.find(message);
    EXPECT_NE(first, std::string::npos) << child.err;
    // The second search starts one character after the first match, so a repeated message would be
    // found.
    EXPECT_EQ(child.err.find(message, first + 1), std::string::npos) << child.err;
}

}  // namespace
