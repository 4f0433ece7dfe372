// Tests of data conversion between machine types. Expected encodings are
// written by hand from the formats (IEEE, and VAX as 16-bit little-endian
// words, most significant word first), not produced by the converter.
#include "platform/fvcv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "fvtest.h"
#include "platform/feh.h"
#include "types/ftm.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Representative machine types of each data format.
constexpr int kSun3 = 0;        // big-endian IEEE
constexpr int kSparc = 3;       // big-endian IEEE
constexpr int kDecstation = 1;  // little-endian IEEE
constexpr int kVaxUltrix = 2;   // VAX, D doubles
constexpr int kVaxVms = 5;      // VAX, D doubles
constexpr int kAlphaVms = 17;   // VAX F floats, G doubles
constexpr int kLinux = 23;      // the stored local type (fsmLocalMachType)
// fvcvConvArray accepts this type, while fvcvDataConv answers fvcvErrMachType for it. Checks that
// need it therefore go through a program, or compare it with kLinux, which has the same format
// class.
constexpr int kMemory = ftmLocalMachType;

// These two lists hold types whose integers and floats both follow one IEEE byte order. Type 17 is
// in neither, although its format class is 1 like the little-endian types, because its floats are
// VAX. A type put in the wrong list makes the same-format test fail.
const int kBigIeee[] = {0, 3, 4, 6, 7, 8, 10, 12, 16, 19, 21, 22, 24, 25};
const int kLittleIeee[] = {1, 9, 11, 13, 14, 15, 18, 20, 23};

// Used for failure messages. The buffer holds two digits, a space and the terminating NUL, so
// bytes 0x80 0x40 give "80 40 " with a trailing space.
std::string hex(const Bytes &b) {
    std::string s;
    char buf[4];
    for (uint8_t c : b) {
        snprintf(buf, sizeof buf, "%02x ", c);
        s += buf;
    }
    return s;
}

// Takes the bytes in the order of the machine running the test. They serve as the kLinux encoding,
// so the expectations hold on a little-endian IEEE host.
Bytes ofDouble(double d) {
    Bytes b(8);
    memcpy(b.data(), &d, 8);
    return b;
}

// The vector must hold at least 8 bytes. Copying with memcpy avoids reading a double through a
// byte pointer, which alignment and aliasing rules forbid.
double toDouble(const Bytes &b) {
    double d;
    memcpy(&d, b.data(), 8);
    return d;
}

// Converts one value by command kind with fvcvDataConv.
Bytes convertValue(int kind, int from, int to, const Bytes &in, int *rc = nullptr) {
    // The output is as long as the input, so the caller must pass at least as many bytes as the
    // kind is wide. The 0xEE fill makes bytes that were not written recognisable, and the refusal
    // test depends on it.
    Bytes out(in.size(), 0xEE);
    // Single values need no program, record count or record sizes, hence the null pointer and the
    // zeros.
    int r = fvcvDataConv(kind, from, to, nullptr, 0, 0, 0, in.data(), out.data());
    if (rc != nullptr) *rc = r;
    return out;
}

// Meant for the numeric kinds from fcvConvUInt16 to fcvConvDFloat. The default branch serves the
// 64-bit integers and doubles, but it would also give 8 for character kinds, so those must not be
// passed.
size_t valueSize(int kind) {
    switch (kind) {
    case fcvConvUInt16:
    case fcvConvSInt16: return 2;
    case fcvConvUInt32:
    case fcvConvSInt32:
    case fcvConvSFloat: return 4;
    default: return 8;
    }
}

// Converts one value with a one-command program; also works for type 26.
Bytes convertByProgram(int kind, int from, int to, const Bytes &in) {
    // The entry fields are command, source offset, target offset, repeat count, source stride and
    // target stride. With one repetition the strides have no effect, and the second entry ends the
    // program.
    const fcvConvCmdEntry program[] = {{kind, 0, 0, 1, 0, 0}, {fcvEndCmdList, 0, 0, 0, 0, 0}};
    Bytes out(in.size(), 0xEE);
    // The value fills its record completely, so one size serves for both source and target
    // records.
    int size = static_cast<int>(in.size());
    // EXPECT is required here, because the ASSERT macros return without a value and cannot be used
    // in a function that returns Bytes.
    EXPECT_EQ(fvcvConvArray(0, from, to, program, 1, size, size, in.data(), out.data()), fvcvOk);
    return out;
}

class FvcvTest : public ::testing::Test {
protected:
    // gtest calls this before the body of every test in the suite, so fehProcessInit runs
    // repeatedly when the tests share one process.
    void SetUp() override { fehProcessInit(); }
};

// ---- Machine types -------------------------------------------------------------

TEST_F(FvcvTest, ArchitectureNamesAndFormatClasses) {
    // Indexed by machine type: 0 is big-endian, 1 little-endian and 2 VAX with D doubles. Type 17
    // has class 1 although its floats are VAX, so the class alone does not tell whether two types
    // share a float format.
    const int classes[fvcvNumMachTypes] = {0, 1, 2, 0, 0, 2, 0, 0, 0, 1, 0, 1, 0, 1,
                                           1, 1, 0, 1, 1, 0, 1, 0, 0, 1, 0, 0, 1};
    for (int t = 0; t < fvcvNumMachTypes; t++)
        EXPECT_EQ(fvcvDataFormatArray[t], classes[t]) << "type " << t;
    EXPECT_EQ(fvcvDataFormatArray[kMemory], fvcvDataFormatArray[kLinux]);

    // A null name means that a null pointer is expected. This covers type 26, which has a format
    // class but no name, as well as numbers outside the table on both sides.
    struct Case {
        int type;
        const char *name;
    } cases[] = {{0, "Sun3 SunOS"}, {2, "VAX Ultrix"}, {14, "80386 ??? DOS -- Borland C++"},
                 {17, "Alpha VMS"}, {23, "Linux"},     {25, "Sun4/SPARC SunOS CXX50"},
                 {26, nullptr},     {27, nullptr},     {-1, nullptr}};
    for (const Case &c : cases) {
        const char *got = fvcvGetArchStr(c.type);
        if (c.name == nullptr) EXPECT_EQ(got, nullptr) << "type " << c.type;
        else EXPECT_STREQ(got, c.name) << "type " << c.type;
    }
    // Goes up to the stored types and not to fvcvNumMachTypes, since type 26 is expected to have
    // no name.
    for (int t = 0; t < fvcvNumStoredMachTypes; t++) EXPECT_NE(fvcvGetArchStr(t), nullptr) << t;
}

// ---- Same format --------------------------------------------------------------------

TEST_F(FvcvTest, SameFormatLeavesEveryKindUnchanged) {
    // Within a group every numeric kind has the same layout. Alpha VMS stands alone: its integers
    // match the little-endian types and its 32-bit floats match the VAX ones, but its G doubles
    // match neither.
    const std::vector<std::vector<int>> groups = {
        std::vector<int>(std::begin(kBigIeee), std::end(kBigIeee)),
        std::vector<int>(std::begin(kLittleIeee), std::end(kLittleIeee)),
        {kVaxUltrix, kVaxVms},
        {kAlphaVms}};
    // The bytes all differ, so any swap or reordering shows up. For narrower kinds the first 2 or
    // 4 bytes are used, and the bits need not form a meaningful number, because nothing may be
    // interpreted on the way.
    const Bytes pattern = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF1};
    for (const auto &group : groups)
        for (int from : group)
            for (int to : group)
                for (int kind = fcvConvUInt16; kind <= fcvConvDFloat; kind++) {
                    Bytes in(pattern.begin(), pattern.begin() + valueSize(kind));
                    int rc;
                    EXPECT_EQ(convertValue(kind, from, to, in, &rc), in)
                        << "kind " << kind << " " << from << " -> " << to;
                    EXPECT_EQ(rc, fvcvOk);
                    // The predicate must agree with what was just observed: where it answers true,
                    // a caller may skip the conversion.
                    EXPECT_TRUE(fvcvSameFormat(kind, from, to));
                }
}

// ---- Integers -------------------------------------------------------------------------

TEST_F(FvcvTest, BigEndianU32AndU16AreSwappedAndKeepTheirValue) {
    Bytes u32 = convertValue(fcvConvUInt32, kSun3, kLinux, {0x12, 0x34, 0x56, 0x78});
    EXPECT_EQ(u32, (Bytes{0x78, 0x56, 0x34, 0x12}));
    uint32_t v32;
    memcpy(&v32, u32.data(), 4);
    // The byte comparison fixes the order, while this one shows that the host reads the same
    // number that was stored big-endian.
    EXPECT_EQ(v32, 0x12345678u);

    Bytes u16 = convertValue(fcvConvUInt16, kSun3, kLinux, {0xAB, 0xCD});
    EXPECT_EQ(u16, (Bytes{0xCD, 0xAB}));
    uint16_t v16;
    memcpy(&v16, u16.data(), 2);
    EXPECT_EQ(v16, 0xABCDu);
}

// Signed kinds must be moved as plain bytes: -2 is FF FF FF FE in big-endian order and FE FF FF FF
// in little-endian order, without any sign handling.
TEST_F(FvcvTest, IntegerByteOrderTable) {
    struct Case {
        int kind, from, to;
        Bytes in, out;
    } cases[] = {
        {fcvConvSInt32, kSun3, kLinux, {0xFF, 0xFF, 0xFF, 0xFE}, {0xFE, 0xFF, 0xFF, 0xFF}},
        {fcvConvSInt16, kLinux, kSparc, {0xFE, 0xFF}, {0xFF, 0xFE}},
        {fcvConvUInt64, kSparc, kLinux, {1, 2, 3, 4, 5, 6, 7, 8}, {8, 7, 6, 5, 4, 3, 2, 1}},
        {fcvConvSInt64, kLinux, kSun3, {1, 2, 3, 4, 5, 6, 7, 8}, {8, 7, 6, 5, 4, 3, 2, 1}},
        // VAX integers are little-endian, also on Alpha VMS.
        {fcvConvUInt32, kVaxVms, kLinux, {1, 2, 3, 4}, {1, 2, 3, 4}},
        {fcvConvUInt32, kAlphaVms, kLinux, {1, 2, 3, 4}, {1, 2, 3, 4}},
        {fcvConvUInt32, kVaxUltrix, kSun3, {1, 2, 3, 4}, {4, 3, 2, 1}},
        {fcvConvUInt16, kSparc, kAlphaVms, {1, 2}, {2, 1}},
        // 32-bit floats between the two IEEE byte orders are reversed.
        {fcvConvSFloat, kSun3, kLinux, {0x3F, 0x80, 0, 0}, {0, 0, 0x80, 0x3F}},
        {fcvConvDFloat,
         kLinux,
         kSun3,
         {0, 0, 0, 0, 0, 0, 0xF0, 0x3F},
         {0x3F, 0xF0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        int rc;
        // The call stores into rc inside this statement, so rc may be read from the next statement
        // on, not within the same message.
        EXPECT_EQ(convertValue(c.kind, c.from, c.to, c.in, &rc), c.out)
            << "kind " << c.kind << " " << c.from << " -> " << c.to;
        EXPECT_EQ(rc, fvcvOk);
        // Converting back restores the bytes.
        EXPECT_EQ(convertValue(c.kind, c.to, c.from, c.out), c.in);
    }
}

// Source bytes 0 to 7 and target bytes 3 to 10 share bytes 3 to 7. A loop storing source byte 7
// into position 3 would destroy the value 4 before reading it.
TEST_F(FvcvTest, ReversalWithShiftedOverlapReadsTheWholeSourceFirst) {
    Bytes buf = {1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0};
    ASSERT_EQ(fvcvDataConv(fcvConvUInt64, kSun3, kLinux, nullptr, 0, 0, 0, buf.data(),
                           buf.data() + 3),
              fvcvOk);
    // The first three bytes lie below the target and keep their old values, then the reversed
    // value follows.
    EXPECT_EQ(buf, (Bytes{1, 2, 3, 8, 7, 6, 5, 4, 3, 2, 1}));

    // With equal start addresses, a plain loop copying byte 7-i to byte i would give 8 7 6 5 5 6 7
    // 8, since its second half reads bytes it has already replaced.
    Bytes in_place = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(fvcvDataConv(fcvConvUInt64, kSun3, kLinux, nullptr, 0, 0, 0, in_place.data(),
                           in_place.data()),
              fvcvOk);
    EXPECT_EQ(in_place, (Bytes{8, 7, 6, 5, 4, 3, 2, 1}));
}

TEST_F(FvcvTest, IntegerArraysConvertElementByElement) {
    uint8_t in16[] = {0x00, 0x01, 0x12, 0x34, 0xFF, 0xFE};
    // Source and target are the same array, which is allowed because the elements have equal width
    // and position. The target kMemory is accepted here, unlike in fvcvDataConv.
    ASSERT_EQ(fvcvConvInt16Array(kSun3, kMemory, 3, in16, in16), fvcvOk);
    uint16_t v16[3];
    memcpy(v16, in16, sizeof v16);
    EXPECT_EQ(v16[0], 1);
    EXPECT_EQ(v16[1], 0x1234);
    EXPECT_EQ(v16[2], 0xFFFE);

    uint8_t in32[] = {0, 0, 0, 7, 0x80, 0, 0, 0};
    uint32_t v32[2];
    ASSERT_EQ(fvcvConvInt32Array(kSparc, kLinux, 2, in32, v32), fvcvOk);
    EXPECT_EQ(v32[0], 7u);
    EXPECT_EQ(v32[1], 0x80000000u);

    // Bytes 00 ... 01 00 are 0x0100 = 256, which also catches swapping within the wrong width. FF
    // ... FE is -2 and checks that the sign bit ends up in the top byte.
    uint8_t in64[] = {0, 0, 0, 0, 0, 0, 1, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE};
    int64_t v64[2];
    ASSERT_EQ(fvcvConvInt64Array(kSun3, kLinux, 2, in64, v64), fvcvOk);
    EXPECT_EQ(v64[0], 256);
    EXPECT_EQ(v64[1], -2);

    // The VAX layout types keep little-endian integers.
    uint8_t vax[] = {1, 2, 3, 4};
    ASSERT_EQ(fvcvConvInt32Array(kVaxVms, kMemory, 1, vax, vax), fvcvOk);
    // The first byte is enough to tell the two outcomes apart: a reversal would have put 4 here.
    EXPECT_EQ(vax[0], 1);

    // One case breaks the range as the source type and above the upper end, the other as the
    // target type and below zero, so both arguments and both limits are covered.
    EXPECT_EQ(fvcvConvInt32Array(27, kLinux, 1, in32, v32), fvcvErrMachType);
    EXPECT_EQ(fvcvConvInt16Array(kLinux, -1, 1, in16, v16), fvcvErrMachType);
}

// ---- VAX floating point --------------------------------------------------------------

TEST_F(FvcvTest, IeeeOneToVaxDAndBackIsExact) {
    Bytes d = convertValue(fcvConvDFloat, kLinux, kVaxVms, ofDouble(1.0));
    EXPECT_EQ(d, (Bytes{0x80, 0x40, 0, 0, 0, 0, 0, 0})) << hex(d);
    // The first 16-bit word holds the sign in bit 15, the exponent in bits 14 to 7 and the leading
    // fraction bits in 6 to 0. Bytes 80 40 read as a little-endian word give 0x4080, and 0x4080 >>
    // 7 is 0x81 = 129.
    const unsigned firstWord = d[0] | (d[1] << 8);
    EXPECT_EQ((firstWord >> 7) & 0xFF, 129u);  // the exponent
    EXPECT_EQ(firstWord & 0x7F, 0u);           // the leading fraction bits
    // The bytes alone could be consistently wrong in both directions, so the value is compared as
    // a number after the way back.
    EXPECT_EQ(toDouble(convertValue(fcvConvDFloat, kVaxVms, kLinux, d)), 1.0);
}

// Hand-encoded values in each format; every row is also converted back.
struct FloatCase {
    const char *what;
    int kind, from, to;
    Bytes in, out;
    // False where the conversion loses information: dropped fraction bits, a wrapped exponent, or
    // a byte ignored in the comparison with a limit. Going back from such a result cannot restore
    // the input bytes.
    bool reversible;
};

// One case a row or two, as written.
// clang-format off
const FloatCase kFloatCases[] = {
    // IEEE double 1.0 = 0x3FF0...; VAX D 1.0 = exponent 129 = 0x4080 0000 0000 0000;
    // VAX G 1.0 = exponent 1025 = 0x4010 0000 0000 0000.
    {"LE 1.0 -> D", fcvConvDFloat, kLinux, kVaxUltrix, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F},
     {0x80, 0x40, 0, 0, 0, 0, 0, 0}, true},
    {"BE 1.0 -> D", fcvConvDFloat, kSun3, kVaxVms, {0x3F, 0xF0, 0, 0, 0, 0, 0, 0},
     {0x80, 0x40, 0, 0, 0, 0, 0, 0}, true},
    {"LE 1.0 -> G", fcvConvDFloat, kLinux, kAlphaVms, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F},
     {0x10, 0x40, 0, 0, 0, 0, 0, 0}, true},
    {"BE 1.0 -> G", fcvConvDFloat, kSparc, kAlphaVms, {0x3F, 0xF0, 0, 0, 0, 0, 0, 0},
     {0x10, 0x40, 0, 0, 0, 0, 0, 0}, true},
    {"D 1.0 -> G", fcvConvDFloat, kVaxVms, kAlphaVms, {0x80, 0x40, 0, 0, 0, 0, 0, 0},
     {0x10, 0x40, 0, 0, 0, 0, 0, 0}, true},
    // -2.5 = -1.25 x 2^1: IEEE 0xC004 0000 0000 0000; D exponent 130, fraction
    // 0.25 -> 0xC120 0000 0000 0000; fraction bits beyond the first word too:
    // 1 + 2^-52 is IEEE 0x3FF0 0000 0000 0001, D 0x4080 0000 0000 0008.
    {"LE -2.5 -> D", fcvConvDFloat, kLinux, kVaxVms, {0, 0, 0, 0, 0, 0, 0x04, 0xC0},
     {0x20, 0xC1, 0, 0, 0, 0, 0, 0}, true},
    {"LE 1+2^-52 -> D", fcvConvDFloat, kLinux, kVaxVms, {1, 0, 0, 0, 0, 0, 0xF0, 0x3F},
     {0x80, 0x40, 0, 0, 0, 0, 0x08, 0}, true},
    {"LE 1+2^-52 -> G", fcvConvDFloat, kLinux, kAlphaVms, {1, 0, 0, 0, 0, 0, 0xF0, 0x3F},
     {0x10, 0x40, 0, 0, 0, 0, 0x01, 0}, true},
    // IEEE float 1.0 = 0x3F80 0000; VAX F 1.0 = exponent 129 = 0x4080 0000.
    {"LE 1.0f -> F", fcvConvSFloat, kLinux, kVaxVms, {0, 0, 0x80, 0x3F}, {0x80, 0x40, 0, 0}, true},
    {"BE -1.5f -> F", fcvConvSFloat, kSun3, kAlphaVms, {0xBF, 0xC0, 0, 0}, {0xC0, 0xC0, 0, 0},
     true},
    {"F -> F", fcvConvSFloat, kVaxVms, kAlphaVms, {0xC0, 0xC0, 1, 2}, {0xC0, 0xC0, 1, 2}, true},
    // Infinities become the largest VAX value (all exponent and fraction bits
    // set), keeping the sign; and the other way round.
    {"+inf -> D", fcvConvDFloat, kLinux, kVaxVms, {0, 0, 0, 0, 0, 0, 0xF0, 0x7F},
     {0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, true},
    {"-inf -> D", fcvConvDFloat, kLinux, kVaxVms, {0, 0, 0, 0, 0, 0, 0xF0, 0xFF},
     {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, true},
    {"BE -inf -> G", fcvConvDFloat, kSun3, kAlphaVms, {0xFF, 0xF0, 0, 0, 0, 0, 0, 0},
     {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, true},
    {"+inf f -> F", fcvConvSFloat, kLinux, kVaxVms, {0, 0, 0x80, 0x7F}, {0xFF, 0x7F, 0xFF, 0xFF},
     true},
    {"-inf f -> F", fcvConvSFloat, kSun3, kVaxVms, {0xFF, 0x80, 0, 0}, {0xFF, 0xFF, 0xFF, 0xFF},
     true},
    {"D max -> G max", fcvConvDFloat, kVaxVms, kAlphaVms,
     {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
     {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, true},
    // Zero stays zero, minus zero keeps its sign bit (bit 15 of the first word).
    {"+0 -> D", fcvConvDFloat, kLinux, kVaxVms, Bytes(8, 0), Bytes(8, 0), true},
    {"-0 -> D", fcvConvDFloat, kLinux, kVaxVms, {0, 0, 0, 0, 0, 0, 0, 0x80},
     {0, 0x80, 0, 0, 0, 0, 0, 0}, true},
    {"-0f -> F", fcvConvSFloat, kSun3, kVaxVms, {0x80, 0, 0, 0}, {0, 0x80, 0, 0}, true},
    // D has three more fraction bits than IEEE: they are dropped, not rounded.
    {"D low bits", fcvConvDFloat, kVaxVms, kLinux, {0x80, 0x40, 0, 0, 0, 0, 0x0F, 0},
     {1, 0, 0, 0, 0, 0, 0xF0, 0x3F}, false},
    {"D low bits -> G", fcvConvDFloat, kVaxVms, kAlphaVms, {0x80, 0x40, 0, 0, 0, 0, 0x07, 0},
     {0x10, 0x40, 0, 0, 0, 0, 0, 0}, false},
    // Out of the D exponent range the exponent wraps to 8 bits:
    // 2^300 has IEEE exponent 1323, (1323 - 894) & 0xFF = 173;
    // 2^-200 has 823, (823 - 894) & 0xFF = 185.
    {"2^300 wraps", fcvConvDFloat, kLinux, kVaxVms, {0, 0, 0, 0, 0, 0, 0xB0, 0x52},
     {0x80, 0x56, 0, 0, 0, 0, 0, 0}, false},
    {"2^-200 wraps", fcvConvDFloat, kLinux, kVaxVms, {0, 0, 0, 0, 0, 0, 0x70, 0x33},
     {0x80, 0x5C, 0, 0, 0, 0, 0, 0}, false},
    // The VAX double readers compare with their limits ignoring the seventh byte.
    {"D max, byte 6 clear", fcvConvDFloat, kVaxVms, kLinux,
     {0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0xFF}, {0, 0, 0, 0, 0, 0, 0xF0, 0x7F}, false},
    {"D zero, byte 6 set", fcvConvDFloat, kVaxVms, kSun3, {0, 0x80, 0, 0, 0, 0, 0x5A, 0},
     {0x80, 0, 0, 0, 0, 0, 0, 0}, false},
    {"G max, byte 6 clear", fcvConvDFloat, kAlphaVms, kSun3,
     {0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0xFF}, {0x7F, 0xF0, 0, 0, 0, 0, 0, 0}, false},
};
// clang-format on

TEST_F(FvcvTest, VaxFloatEncodingTable) {
    // Rows are checked with EXPECT, so one bad encoding does not hide the others, and the row's
    // text identifies it in the output.
    for (const FloatCase &c : kFloatCases) {
        int rc;
        Bytes got = convertValue(c.kind, c.from, c.to, c.in, &rc);
        EXPECT_EQ(rc, fvcvOk) << c.what;
        EXPECT_EQ(got, c.out) << c.what << ": got " << hex(got);
        if (c.reversible) {
            // The way back starts from the expected bytes and not from the ones obtained, so an
            // error in the first direction cannot disturb this check.
            Bytes back = convertValue(c.kind, c.to, c.from, c.out);
            EXPECT_EQ(back, c.in) << c.what << " back: got " << hex(back);
        }
        // Tests one implication only: formats reported as equal must leave the bytes alone. The
        // opposite need not hold, since +0 has identical bytes in IEEE and D, though the formats
        // differ.
        EXPECT_FALSE(fvcvSameFormat(c.kind, c.from, c.to) && c.in != c.out) << c.what;
    }
}

TEST_F(FvcvTest, DoublesInVaxRangeRoundTripExactly) {
    // The last two values lie close to the ends of the D range. 1.7e38 has IEEE exponent 1149,
    // giving D exponent 1149 - 894 = 255, and 3e-39 has 895, giving 1. Values further out would
    // wrap and fail the exact comparison.
    const double values[] = {1.0, -2.5, 0.1, 3.141592653589793, -1e-30, 1e30, 1.7e38, 3e-39};
    for (double v : values) {
        // Exact equality is justified because D keeps 55 fraction bits and G 52, so the 52 bits of
        // an IEEE double fit in both.
        for (int vax : {kVaxVms, kAlphaVms}) {
            Bytes out = convertValue(fcvConvDFloat, kLinux, vax, ofDouble(v));
            EXPECT_EQ(toDouble(convertValue(fcvConvDFloat, vax, kLinux, out)), v)
                << v << " via " << vax;
        }
        // Going from G to D must give the same bytes as going to D directly. This exercises the
        // conversion between two VAX formats, with the IEEE route as its reference.
        Bytes g = convertValue(fcvConvDFloat, kLinux, kAlphaVms, ofDouble(v));
        Bytes d = convertValue(fcvConvDFloat, kAlphaVms, kVaxVms, g);
        EXPECT_EQ(d, convertValue(fcvConvDFloat, kLinux, kVaxVms, ofDouble(v))) << v;
    }
    // The F exponent is the IEEE one plus 2, as 1.0 shows with 127 and 129. For 1e38 that is 253 +
    // 2 = 255, the largest exponent, so this value still fits while twice as much would not.
    const float floats[] = {1.0f, -0.375f, 3.1415927f, 1e-37f, 1e38f};
    for (float f : floats) {
        Bytes in(4);
        memcpy(in.data(), &f, 4);
        Bytes back = convertValue(fcvConvSFloat, kVaxUltrix, kLinux,
                                  convertValue(fcvConvSFloat, kLinux, kVaxUltrix, in));
        float r;
        memcpy(&r, back.data(), 4);
        EXPECT_EQ(r, f);
    }
}

// Every entry of the matrix agrees with the direct encodings: converting a
// value encoded for type a into type b gives the value encoded for type b,
// the encodings being made from the local type (checked above per format).
TEST_F(FvcvTest, WholeMatrixCommutesWithTheLocalEncodings) {
    // Both floating values need just a few fraction bits, so no format drops any. The matrix check
    // would otherwise fail for D values whose extra bits are lost on the way.
    const double d = -2.5;
    const float f = 6.25f;
    const uint64_t i = 0x0102030405060708u;
    for (int kind = fcvConvUInt16; kind <= fcvConvDFloat; kind++) {
        // Narrow integer kinds take the leading bytes of i in host order, so a 16-bit value starts
        // as 08 07. Its bytes still differ, which is what makes a missing swap visible.
        Bytes local(valueSize(kind));
        if (kind == fcvConvSFloat) memcpy(local.data(), &f, 4);
        else if (kind == fcvConvDFloat) memcpy(local.data(), &d, 8);
        else memcpy(local.data(), &i, local.size());
        // Indexed by machine type, type 26 included. That type is why the encodings are made by a
        // program and not by fvcvDataConv.
        std::vector<Bytes> enc(fvcvNumMachTypes);
        for (int t = 0; t < fvcvNumMachTypes; t++)
            enc[t] = convertByProgram(kind, kLinux, t, local);
        // The pairs include a == b, where the record must come out unchanged, and both directions
        // of every other pair. A wrong entry for one pair of types is thus reported with its two
        // numbers.
        for (int a = 0; a < fvcvNumMachTypes; a++)
            for (int b = 0; b < fvcvNumMachTypes; b++)
                EXPECT_EQ(convertByProgram(kind, a, b, enc[a]), enc[b])
                    << "kind " << kind << " " << a << " -> " << b;
    }
}

// ---- Result codes -----------------------------------------------------------------------

TEST_F(FvcvTest, DataConvRefusesUnknownTypesAndKinds) {
    // Eight bytes are passed whatever the kind, so that the whole output area can be compared with
    // its fill when the call is refused.
    const Bytes in = {1, 2, 3, 4, 5, 6, 7, 8};
    struct Case {
        int kind, from, to, expected;
    } cases[] = {
        {fcvConvUInt32, kMemory, kLinux, fvcvErrMachType},
        {fcvConvUInt32, kLinux, kMemory, fvcvErrMachType},
        {fcvConvUInt32, 27, kLinux, fvcvErrMachType},
        {fcvConvUInt32, kLinux, -1, fvcvErrMachType},
        {fcvConvUInt32, 25, kLinux, fvcvOk},
        {fcvConvChar, kSun3, kLinux, fvcvErrKind},
        {fcvConvOpq, kSun3, kLinux, fvcvErrKind},
        {12, kSun3, kLinux, fvcvErrKind},
        {-1, kSun3, kLinux, fvcvErrKind},
        // The type check comes first.
        {12, kMemory, kLinux, fvcvErrMachType},
    };
    for (const Case &c : cases) {
        int rc;
        Bytes out = convertValue(c.kind, c.from, c.to, in, &rc);
        EXPECT_EQ(rc, c.expected) << "kind " << c.kind << " " << c.from << " -> " << c.to;
        // A refusal must leave the output untouched. On success this check does not apply, since a
        // 32-bit kind writes just the first half.
        if (rc != fvcvOk) {
            EXPECT_EQ(out, Bytes(8, 0xEE)) << "written on failure";
        }
    }
}

TEST_F(FvcvTest, DataConvStringAndArrayKinds) {
    const char text[] = "abc";
    // Two bytes more than the text are filled with 'x', so a copied NUL would replace the fourth
    // character and a longer copy the fifth.
    char out[5] = {'x', 'x', 'x', 'x', 'x'};
    ASSERT_EQ(fvcvDataConv(fvcvDataConvString, kSun3, kLinux, nullptr, 0, 0, 0, text, out), fvcvOk);
    EXPECT_EQ(std::string(out, 5), "abcxx");  // the NUL is not copied

    const fcvConvCmdEntry program[] = {{fcvConvUInt16, 0, 0, 1, 0, 0}, {0, 0, 0, 0, 0, 0}};
    uint8_t records[] = {0, 1, 0, 2};
    // Here the program, the record count 2 and both record sizes are used, in contrast to the
    // single-value kinds. Source and target are the same buffer, and each record is swapped within
    // its own two bytes.
    ASSERT_EQ(fvcvDataConv(fvcvDataConvArray, kSun3, kLinux, program, 2, 2, 2, records, records),
              fvcvOk);
    EXPECT_EQ(Bytes(records, records + 4), (Bytes{1, 0, 2, 0}));
}

TEST_F(FvcvTest, SameFormatByCommandKind) {
    // The answer depends on the kind as well as on the types: VAX VMS and Alpha VMS agree for
    // 32-bit floats but not for doubles. Characters and fcvConvOpq give true even for type 99,
    // while a numeric kind with type 27 gives false.
    struct Case {
        int kind, from, to, expected;
    } cases[] = {
        {fcvConvUInt32, kSun3, kLinux, 0},
        {fcvConvSInt32, kVaxVms, kLinux, 1},
        {fcvConvUInt64, kAlphaVms, kSun3, 0},
        {fcvConvSInt16, kLinux, kMemory, 1},
        {fcvConvSFloat, kVaxVms, kAlphaVms, 1},
        {fcvConvDFloat, kVaxVms, kAlphaVms, 0},
        {fcvConvSFloat, kAlphaVms, kLinux, 0},
        {fcvConvDFloat, kDecstation, kLinux, 1},
        {fcvConvChar, kSun3, kVaxVms, 1},
        {fcvConvOpq, kSun3, kVaxVms, 1},
        {fcvConvOpq, 99, kLinux, 1},
        {fcvEndCmdList, kLinux, kLinux, 0},
        {11, kLinux, kLinux, 0},
        {fcvConvUInt32, 27, kLinux, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(fvcvSameFormat(c.kind, c.from, c.to) != 0, c.expected != 0)
            << "kind " << c.kind << " " << c.from << " -> " << c.to;
}

// ---- Record driver -------------------------------------------------------------------

// A big-endian record {u16 a; u32 b; f64 c; char d[3]} of 20 bytes becomes a
// local record {f64 c; u32 b; u16 a; char d[3]} of 24 bytes.
TEST_F(FvcvTest, ProgramConvertsRecordsBetweenLayouts) {
    // The commands run in list order but place their values by offset, so fields may change order:
    // a moves from 0 to 12, b from 4 to 8 and c from 8 to 0. The three characters go from 16 to 14
    // with strides of 1, which advance both sides byte by byte.
    const fcvConvCmdEntry program[] = {{fcvConvUInt16, 0, 12, 1, 0, 0},
                                       {fcvConvUInt32, 4, 8, 1, 0, 0},
                                       {fcvConvDFloat, 8, 0, 1, 0, 0},
                                       {fcvConvChar, 16, 14, 3, 1, 1},
                                       {fcvEndCmdList, 0, 0, 0, 0, 0}};
    const Bytes record0 = {0x01, 0x02, 0, 0, 0xDE, 0xAD, 0xBE, 0xEF, 0x3F, 0xF0,
                           0,    0,    0, 0, 0,    0,    'x',  'y',  'z',  0};
    const Bytes record1 = {0xFF, 0xFE, 0, 0, 0, 0, 0,   1,   0xC0, 0x04,
                           0,    0,    0, 0, 0, 0, 'p', 'q', 'r',  0};
    Bytes source = record0;
    // The second record must follow directly, because the driver finds it by adding the source
    // record size of 20.
    source.insert(source.end(), record1.begin(), record1.end());
    Bytes target(48, 0);
    ASSERT_EQ(fvcvConvArray(0, kSun3, kMemory, program, 2, 20, 24, source.data(), target.data()),
              fvcvOk);
    // The offsets are c at 0, b at 8, a at 12 and d at 14, the same as the target offsets in the
    // program. Bytes 17 to 23 are padding, which brings the size to a multiple of the alignment of
    // double.
    struct Local {
        double c;
        uint32_t b;
        uint16_t a;
        char d[3];
    };
    Local l[2];
    static_assert(sizeof(Local) == 24, "mirror of the target record");
    memcpy(l, target.data(), sizeof l);
    EXPECT_EQ(l[0].a, 0x0102);
    EXPECT_EQ(l[0].b, 0xDEADBEEFu);
    EXPECT_EQ(l[0].c, 1.0);
    EXPECT_EQ(std::string(l[0].d, 3), "xyz");
    EXPECT_EQ(l[1].a, 0xFFFE);
    EXPECT_EQ(l[1].b, 1u);
    EXPECT_EQ(l[1].c, -2.5);
    EXPECT_EQ(std::string(l[1].d, 3), "pqr");
    EXPECT_EQ(target[23], 0);  // bytes no command covers are left alone
    EXPECT_EQ(target[47], 0);
}

TEST_F(FvcvTest, StridesAndOneByteRecords) {
    // Three u16 two bytes apart become three u16 four bytes apart.
    const fcvConvCmdEntry spread[] = {{fcvConvUInt16, 0, 0, 3, 2, 4}, {0, 0, 0, 0, 0, 0}};
    const uint8_t in[] = {0, 1, 0, 2, 0, 3};
    uint8_t out[12] = {};
    ASSERT_EQ(fvcvConvArray(0, kSun3, kLinux, spread, 1, 6, 12, in, out), fvcvOk);
    EXPECT_EQ(Bytes(out, out + 12), (Bytes{1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0}));

    // With one-byte records a character run is one copy of the repeat count;
    // otherwise one byte per call, advancing by the strides (here 0).
    const fcvConvCmdEntry chars[] = {{fcvConvChar, 0, 0, 5, 0, 0}, {0, 0, 0, 0, 0, 0}};
    // The same program shape with the other command kind, to show that both character-like kinds
    // follow the record-size rule.
    const fcvConvCmdEntry opaque[] = {{fcvConvOpq, 0, 0, 5, 0, 0}, {0, 0, 0, 0, 0, 0}};
    struct Case {
        const fcvConvCmdEntry *program;
        int size;
        Bytes expected;
    } cases[] = {
        {chars, 1, {'h', 'e', 'l', 'l', 'o', '.'}},
        {opaque, 1, {'h', 'e', 'l', 'l', 'o', '.'}},
        {chars, 2, {'h', '.', '.', '.', '.', '.'}},
        {opaque, 2, {'h', '.', '.', '.', '.', '.'}},
    };
    const char hello[] = "hello";
    for (const Case &c : cases) {
        // The sixth byte stays a dot in every case, so copying one byte beyond the repeat count
        // would be noticed. For size 2 both strides are 0 and 'h' is stored five times in the same
        // place.
        Bytes target(6, '.');
        ASSERT_EQ(fvcvConvArray(0, kSun3, kVaxVms, c.program, 1, c.size, c.size, hello,
                                target.data()),
                  fvcvOk);
        EXPECT_EQ(target, c.expected) << "record size " << c.size;
    }
}

// A run of values that need no conversion moves as one block, walked
// forwards or (as in-place programs walk a run shifted up) from its end;
// either way every value lands where the value-by-value walk puts it, also
// when the run is shifted within one record.
TEST_F(FvcvTest, UnconvertedRunsMoveWholeInEitherDirection) {
    // A negative stride means that the offsets name the last value of the run. Row 2, for
    // instance, walks from source byte 12 down to 0 and moves the same bytes as row 1.
    struct Case {
        int command, stride, sourceOffset, targetOffset;
    } cases[] = {
        {fcvConvUInt32, 4, 0, 8}, {fcvConvUInt32, -4, 12, 20}, {fcvConvUInt32, 4, 8, 0},
        {fcvConvChar, 1, 0, 3},   {fcvConvChar, -1, 20, 23},   {fcvConvUInt16, -2, 20, 24},
    };
    for (const Case &c : cases) {
        const int size = c.command == fcvConvUInt32 ? 4 : c.command == fcvConvUInt16 ? 2 : 1;
        // The repeat count is chosen so that every run covers 16 bytes: 4, 8 or 16 values. It is
        // longer than each shift, so source and target always overlap.
        const int repeat = 16 / size;
        const fcvConvCmdEntry program[] = {{c.command, c.sourceOffset, c.targetOffset, repeat,
                                            c.stride, c.stride},
                                           {0, 0, 0, 0, 0, 0}};
        Bytes record(40);
        for (size_t i = 0; i < record.size(); i++) record[i] = uint8_t(i + 1);
        Bytes expected = record;
        // The run's lowest bytes: a backward walk starts at its last value.
        const int low = c.stride > 0 ? 0 : -(repeat - 1) * size;
        // memmove is the reference because the ranges overlap. In row 1 bytes 0 to 15 go to 8 to
        // 23, and a plain forward copy of single values would overwrite bytes 8 to 15 before
        // reading them.
        memmove(expected.data() + c.targetOffset + low, record.data() + c.sourceOffset + low, 16);
        // Source and target types are equal, so no value needs conversion. One record of 40 bytes
        // holds both ranges, and the comparison of the whole record also covers the bytes outside
        // the run.
        ASSERT_EQ(fvcvConvArray(0, kLinux, kLinux, program, 1, 40, 40, record.data(),
                                record.data()),
                  fvcvOk);
        EXPECT_EQ(record, expected) << "command " << c.command << " stride " << c.stride;
    }
}

TEST_F(FvcvTest, EqualRecordsConvertInPlace) {
    uint8_t page[64];
    for (int i = 0; i < 16; i++) {
        // Swapping on a little-endian host gives the big-endian bytes 01 00 00 i, so the index
        // sits in the last byte and identifies the record after conversion.
        uint32_t be = __builtin_bswap32(0x01000000u + i);
        memcpy(page + 4 * i, &be, 4);
    }
    const fcvConvCmdEntry program[] = {{fcvConvUInt32, 0, 0, 1, 0, 0}, {0, 0, 0, 0, 0, 0}};
    // Sixteen records of one value each are converted over themselves. With equal sizes and a
    // common start, a record's target covers its own source and no other record.
    ASSERT_EQ(fvcvConvArray(0, kSun3, kLinux, program, 16, 4, 4, page, page), fvcvOk);
    for (int i = 0; i < 16; i++) {
        uint32_t v;
        memcpy(&v, page + 4 * i, 4);
        EXPECT_EQ(v, 0x01000000u + i);
    }
}

// Four big-endian u32 records of 4 bytes grow in place into 8-byte records
// holding the value at offset 4. Going first to last, target record 0 would
// overwrite source record 1 before it is read.
TEST_F(FvcvTest, OverlappingGrowingRecordsAreProcessedBackwards) {
    // Source record i starts at 4i and its value goes to 8i + 4. Going from the last record down,
    // 12 moves to 28, 8 to 20, 4 to 12 and 0 to 4, and each target lies at or above source bytes
    // already read.
    const fcvConvCmdEntry program[] = {{fcvConvUInt32, 0, 4, 1, 0, 0}, {0, 0, 0, 0, 0, 0}};
    // The temporary record must not change the result, so both settings run on freshly built
    // buffers.
    for (int useTemporary : {0, 1}) {
        Bytes buf(32, 0);
        for (int i = 0; i < 4; i++) {
            buf[4 * i] = 0xA0;
            buf[4 * i + 3] = static_cast<uint8_t>(i + 1);
        }
        ASSERT_EQ(fvcvConvArray(useTemporary, kSun3, kLinux, program, 4, 4, 8, buf.data(),
                                buf.data()),
                  fvcvOk);
        for (int i = 0; i < 4; i++) {
            uint32_t v;
            memcpy(&v, buf.data() + 8 * i + 4, 4);
            EXPECT_EQ(v, 0xA0000000u + i + 1) << "record " << i << " temporary " << useTemporary;
        }
    }
}

TEST_F(FvcvTest, OverlapThatWouldOverwriteUnreadSourceGives4) {
    const fcvConvCmdEntry program[] = {{fcvConvUInt32, 0, 0, 1, 0, 0}, {0, 0, 0, 0, 0, 0}};
    // The shift is the distance from the start of the source area to that of the target area. The
    // ends of the first records decide: with sizes 8 and 12 and shift -8, source record 0 ends at
    // 8 and target record 0 at 4, which is refused. With 4, 8 and -4 both end at 4, which is
    // accepted.
    struct Case {
        const char *what;
        int sourceSize, targetSize, targetShift, expected;
    } cases[] = {
        {"growing, target record 0 ends first", 8, 12, -8, fvcvErrOverlap},
        {"growing, ends together", 4, 8, -4, fvcvOk},
        {"shrinking, target record 0 ends last", 8, 4, 6, fvcvErrOverlap},
        {"shrinking, ends together", 8, 4, 4, fvcvOk},
        {"equal, shifted up", 4, 4, 2, fvcvErrOverlap},
        {"equal, shifted down", 4, 4, -2, fvcvOk},
    };
    for (const Case &c : cases) {
        for (int useTemporary : {0, 1}) {
            Bytes buf(96, 0x55);
            // The source starts 32 bytes into the buffer, so negative shifts down to -8 and the
            // grown or shifted target areas stay inside its 96 bytes.
            uint8_t *source = buf.data() + 32;
            const Bytes before = buf;
            int rc = fvcvConvArray(useTemporary, kSun3, kLinux, program, 3, c.sourceSize,
                                   c.targetSize, source, source + c.targetShift);
            EXPECT_EQ(rc, c.expected) << c.what;
            // The overlap must be detected before the first record is converted. A refused call
            // that had already changed some records would leave the caller with damaged source
            // data.
            if (rc != fvcvOk) {
                EXPECT_EQ(buf, before) << c.what << ": written before refusing";
            }
        }
    }
}

// Shrinking records whose target starts inside their own source record (the
// target area starts 2 bytes above the source area): each record must be
// read before its bytes are reused, and nothing may be written past the
// target record, the next record's source or the end of the buffer.
TEST_F(FvcvTest, ShrinkingRecordShiftedUpIsReadIntact) {
    const fcvConvCmdEntry program[] = {{fcvConvUInt32, 0, 0, 1, 0, 0}, {0, 0, 0, 0, 0, 0}};
    // One record tests the overlap with its own source alone. More records add targets that reach
    // into a later source: target record 1 covers bytes 6 to 9, while its source starts at 8.
    for (int count : {1, 2, 3}) {
        for (int useTemporary : {0, 1}) {
            // Exactly the source area, so that a stray write is caught.
            std::vector<uint8_t> storage(8 * count, 0);
            std::vector<uint8_t> *buf = &storage;
            // The big-endian value takes the first four bytes and differs per record in its last
            // one. The 0xCC after it belongs to the source record but to no command, so it must
            // not appear in a result.
            for (int i = 0; i < count; i++) {
                (*buf)[8 * i] = 0x11;
                (*buf)[8 * i + 1] = 0x22;
                (*buf)[8 * i + 2] = 0x33;
                (*buf)[8 * i + 3] = static_cast<uint8_t>(0x40 + i);
                (*buf)[8 * i + 4] = 0xCC;
            }
            ASSERT_EQ(fvcvConvArray(useTemporary, kSun3, kLinux, program, count, 8, 4, buf->data(),
                                    buf->data() + 2),
                      fvcvOk);
            for (int i = 0; i < count; i++) {
                uint32_t v;
                memcpy(&v, buf->data() + 2 + 4 * i, 4);
                // Record 1 holds 11 22 33 41 and must give 0x11223341. A source overwritten too
                // early or a record taken from the wrong place changes the number.
                EXPECT_EQ(v, 0x11223340u + i) << "record " << i << " of " << count;
            }
        }
    }
}

TEST_F(FvcvTest, DriverResultCodes) {
    const fcvConvCmdEntry good[] = {{fcvConvUInt16, 0, 0, 1, 0, 0}, {0, 0, 0, 0, 0, 0}};
    // The first command is valid and the second is not, so the expected output shows how far the
    // driver gets: record 0 has its value 02 01 written, then the error ends the run and record 1
    // keeps its fill.
    const fcvConvCmdEntry bad11[] = {{fcvConvUInt16, 0, 0, 1, 0, 0},
                                     {11, 0, 0, 1, 0, 0},
                                     {0, 0, 0, 0, 0, 0}};
    const fcvConvCmdEntry badNegative[] = {{-3, 0, 0, 1, 0, 0}, {0, 0, 0, 0, 0, 0}};
    const fcvConvCmdEntry empty[] = {{fcvEndCmdList, 0, 0, 0, 0, 0}};
    // The output is compared on failure too. Errors in the machine type or the temporary record
    // appear before any write, whereas an unknown command is found when the program reaches it.
    struct Case {
        const char *what;
        int useTemporary, from, to;
        const fcvConvCmdEntry *program;
        int sourceSize, targetSize, expected;
        Bytes out;
    } cases[] = {
        {"good", 0, kSun3, kLinux, good, 2, 2, fvcvOk, {2, 1, 4, 3}},
        {"empty program", 0, kSun3, kLinux, empty, 2, 2, fvcvOk, {0xEE, 0xEE, 0xEE, 0xEE}},
        {"command 11", 0, kSun3, kLinux, bad11, 2, 2, fvcvErrKind, {2, 1, 0xEE, 0xEE}},
        {"negative command",
         0,
         kSun3,
         kLinux,
         badNegative,
         2,
         2,
         fvcvErrKind,
         {0xEE, 0xEE, 0xEE, 0xEE}},
        {"temporary with size 0",
         1,
         kSun3,
         kLinux,
         good,
         0,
         2,
         fvcvErrNoMemory,
         {0xEE, 0xEE, 0xEE, 0xEE}},
        {"temporary with target size 0",
         1,
         kSun3,
         kLinux,
         good,
         2,
         0,
         fvcvErrNoMemory,
         {0xEE, 0xEE, 0xEE, 0xEE}},
        {"local memory type", 0, kSun3, kMemory, good, 2, 2, fvcvOk, {2, 1, 4, 3}},
        {"type 27", 0, 27, kLinux, good, 2, 2, fvcvErrMachType, {0xEE, 0xEE, 0xEE, 0xEE}},
    };
    const uint8_t in[] = {1, 2, 3, 4};
    for (const Case &c : cases) {
        // Two records of 2 bytes fill this area. The fill shows which of them were written before
        // an error.
        Bytes out(4, 0xEE);
        EXPECT_EQ(fvcvConvArray(c.useTemporary, c.from, c.to, c.program, 2, c.sourceSize,
                                c.targetSize, in, out.data()),
                  c.expected)
            << c.what;
        EXPECT_EQ(out, c.out) << c.what;
    }
}

// ---- Hex dump --------------------------------------------------------------------------

TEST_F(FvcvTest, HexDumpFormat) {
    // Eighteen bytes give one full line of 16 and a short one of 2. The array is static, so the
    // lambda can use it without a capture, and its address in the child must equal the one used
    // for the expected text.
    static const uint8_t data[18] = {0x00, 0x01, 0x0a, 0xff, 4,  5,  6,  7,    8,
                                     9,    10,   11,   12,   13, 14, 15, 0x10, 0xab};
    fvtest::ChildResult r = fvtest::runInChild([] {
        int rc = fvcvHexDmp(data, 18);
        // Buffered output has to reach the captured stream before the child ends, or the
        // comparison would see an incomplete dump.
        fflush(stdout);
        // The child's result is reported through its output: a nonzero code adds text that the
        // expected string lacks, so the comparison fails and shows the number.
        if (rc != 0) printf("result %d", rc);
    });
    // Each dump line begins with the address of its first byte in hexadecimal. Sixteen digits plus
    // the newline, colon, space and NUL fit well within 64 characters.
    char line1[64], line2[64];
    snprintf(line1, sizeof line1,
             "\n%lx: ", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(data)));
    snprintf(line2, sizeof line2,
             "\n%lx: ", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(data + 16)));
    // Every byte is followed by a space, the last one of a line included, so both lines end in a
    // space before the newline.
    const std::string expected = std::string("==>> serious hackers only - hex dump follows: <<==") +
                                 line1 + "00 01 0a ff 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f " +
                                 line2 + "10 ab " + "\n==>> end of hex dump <<==\n";
    EXPECT_EQ(r.out, expected);

    // With length 0 no address line appears, and the newline before the closing text directly
    // follows the heading.
    r = fvtest::runInChild([] {
        fvcvHexDmp(data, 0);
        fflush(stdout);
    });
    EXPECT_EQ(r.out,
              "==>> serious hackers only - hex dump follows: <<==\n==>> end of hex dump <<==\n");
}

}  // namespace
