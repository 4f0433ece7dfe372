// Conversion programs: the commands built for small classes (the memory
// layout, 26, is always the local side), ordering for in-place use, the
// refusals, and VArrays with the restoring of virtual-table pointers.
#include <cstring>
#include <vector>

#include "ftm_entries.h"
#include "ftm_fixture.h"

namespace {

// A comparable copy of one conversion command. in and out are byte offsets in the source and the
// target, reps the number of elements, and the pitches the steps from one element to the next on
// either side. A negative pitch walks an array from its last element to its first.
struct Cmd {
    int command, in, out, reps, inPitch, outPitch;
    // All six fields count, and comparing vectors of these also compares order. The tests depend
    // on that, because the order of commands decides whether a program can run in place.
    bool operator==(const Cmd &o) const {
        return command == o.command && in == o.in && out == o.out && reps == o.reps &&
               inPitch == o.inPitch && outPitch == o.outPitch;
    }
};

// GoogleTest picks this up to print a readable command when two lists differ, in place of a dump
// of raw bytes.
std::ostream &operator<<(std::ostream &os, const Cmd &c) {
    return os << "{" << c.command << ", in " << c.in << ", out " << c.out << ", reps " << c.reps
              << ", pitches " << c.inPitch << "/" << c.outPitch << "}";
}

// The commands before the end command; the end command is checked here.
std::vector<Cmd> commands(const ftmConvProg *prog) {
    std::vector<Cmd> all;
    // A program that was not built gives an empty list, so a comparison fails with a message and
    // does not read through a null pointer.
    if (prog == nullptr) return all;
    // The length includes the end command: a class with two plain members has length 3 and yields
    // two entries here.
    const uint32_t length = ftmConvProgLengthOf(prog);
    for (uint32_t i = 0; i + 1 < length; ++i) {
        const fcvConvCmdEntry &c = prog->commands[i];
        all.push_back(
            {c.command, c.sourceOffset, c.targetOffset, c.repeat, c.sourceStride, c.targetStride});
    }
    EXPECT_EQ(prog->commands[length - 1].command, fcvEndCmdList);
    return all;
}

// Chooses the program that reads the stored layout of machine type from and writes the layout in
// memory. outOf below is the opposite direction; both build the program if it is not there yet.
const ftmConvProg *into(ftmEntry *e, int from) {
    return ftmSelectConvProg(e, from, ftmLocalMachType);
}
const ftmConvProg *outOf(ftmEntry *e, int to) { return ftmSelectConvProg(e, ftmLocalMachType, to); }

// Writes the highest byte first whatever the byte order of the host: 0x01020304 becomes 01 02 03
// 04. Stored images for the big-endian type 3 are made with this and putBE64.
void putBE32(unsigned char *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}
void putBE64(unsigned char *p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (56 - 8 * i));
}
// The copy through memcpy reads the bit pattern without breaking the aliasing rules, which a cast
// of the pointer would do.
uint64_t bitsOf(double d) {
    uint64_t v;
    std::memcpy(&v, &d, sizeof v);
    return v;
}

using ConvPrograms = TypeManager;

// The simplest case: type 3 and memory put the members at the same offsets, 0 and 4, so only byte
// order differs and both directions have identical commands.
TEST_F(ConvPrograms, Int16Int32FromBigEndianType3) {
    ftmEntry *e = complete(1700001, {rec(ftmAtInt16), rec(ftmAtInt32)});
    const ftmConvProg *in = into(e, 3);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(ftmConvProgLengthOf(in), 3u);
    EXPECT_EQ(ftmConvProgNeedBuffer(in), 0);
    EXPECT_EQ(commands(in),
              (std::vector<Cmd>{{fcvConvUInt16, 0, 0, 1, 2, 2}, {fcvConvUInt32, 4, 4, 1, 4, 4}}));
    EXPECT_EQ(commands(outOf(e, 3)), commands(in));
    // The length is 3, two members and the end command. The flag marks it as already worked out,
    // so the number kept in the entry can be used again.
    EXPECT_EQ(ftmConvProgLength(e), 3u);
    EXPECT_TRUE(e->flags & ftmFlagConvProgLengthComputed);

    const unsigned char image[8] = {0x12, 0x34, 0, 0, 0x89, 0xAB, 0xCD, 0xEF};
    struct Local {
        int16_t a;
        int32_t b;
    } local{};
    ASSERT_EQ(ftmConvert(1700001, image, &local, 3, ftmLocalMachType), ftmOK);
    EXPECT_EQ(local.a, 0x1234);
    EXPECT_EQ(static_cast<uint32_t>(local.b), 0x89ABCDEFu);
    // Zeroed because no command covers the padding at 2 and 3. The image has zeros there as well,
    // so all 8 bytes can be compared.
    unsigned char back[8] = {};
    ASSERT_EQ(ftmConvert(1700001, &local, back, ftmLocalMachType, 3), ftmOK);
    EXPECT_EQ(std::memcmp(back, image, sizeof image), 0);
}

TEST_F(ConvPrograms, ArrayIsConvertedFromItsEndWhenItMovesUp) {
    // Type 5 aligns INT32 to 1: the array starts at 1 there and at 4 in memory.
    ftmEntry *e = complete(1700002, {rec(ftmAtInt8), rec(ftmAtInt32 | ftmAtArray, nullptr, 10)});
    EXPECT_EQ(commands(into(e, 5)),
              (std::vector<Cmd>{{fcvConvOpq, 0, 0, 1, 1, 1}, {fcvConvUInt32, 37, 40, 10, -4, -4}}));
    EXPECT_EQ(ftmConvProgNeedBuffer(into(e, 5)), 0);
    // Out of memory the array moves down and runs from its start.
    EXPECT_EQ(commands(outOf(e, 5)),
              (std::vector<Cmd>{{fcvConvOpq, 0, 0, 1, 1, 1}, {fcvConvUInt32, 4, 1, 10, 4, 4}}));

    // In place: a VAX VMS image in the first 41 bytes of a 44-byte object.
    unsigned char buffer[44] = {};
    buffer[0] = 0x7F;
    for (uint32_t i = 0; i < 10; ++i) {
        const uint32_t v = 0x01020304u * (i + 1);
        // The elements start at the odd address 1, so they are copied bytewise and not written
        // through a uint32_t pointer. Each has a different value, which exposes an element that
        // was overwritten or read twice.
        std::memcpy(buffer + 1 + 4 * i, &v, 4);
    }
    ASSERT_EQ(ftmConvert(1700002, buffer, buffer, 5, ftmLocalMachType), ftmOK);
    EXPECT_EQ(buffer[0], 0x7F);
    for (uint32_t i = 0; i < 10; ++i) {
        uint32_t v;
        std::memcpy(&v, buffer + 4 + 4 * i, 4);
        EXPECT_EQ(v, 0x01020304u * (i + 1)) << i;
    }
}

TEST_F(ConvPrograms, Float64TakesItsOffsetFromEachSidesLayout) {
    ftmEntry *e = complete(1700003, {rec(ftmAtInt8), rec(ftmAtFloat64)});
    // Type 3 aligns FLOAT64 to 8, as memory does; type 23 to 4.
    const ftmConvProg *from3 = into(e, 3);
    EXPECT_EQ(commands(from3),
              (std::vector<Cmd>{{fcvConvOpq, 0, 0, 1, 1, 1}, {fcvConvDFloat, 8, 8, 1, 8, 8}}));
    EXPECT_EQ(ftmConvProgNeedBuffer(from3), 0);
    // The FLOAT64 moves up from 4 to 8, yet the program keeps its order: no later member is left
    // whose stored bytes the write could hit. The next test adds one.
    EXPECT_EQ(commands(into(e, 23)),
              (std::vector<Cmd>{{fcvConvOpq, 0, 0, 1, 1, 1}, {fcvConvDFloat, 4, 8, 1, 8, 8}}));

    unsigned char image[16] = {0x42};
    putBE64(image + 8, bitsOf(-2.5));
    struct Local {
        int8_t a;
        double b;
    } local{};
    ASSERT_EQ(ftmConvert(1700003, image, &local, 3, ftmLocalMachType), ftmOK);
    EXPECT_EQ(local.a, 0x42);
    EXPECT_EQ(local.b, -2.5);
}

TEST_F(ConvPrograms, GrowingProgramIsReversedAndConvertsInPlace) {
    ftmEntry *e = complete(1700004, {rec(ftmAtInt8), rec(ftmAtFloat64), rec(ftmAtInt32)});
    // Type 23: 0, 4, 12 (16 bytes); memory: 0, 8, 16 (24 bytes). In order,
    // the FLOAT64 would overwrite the INT32 before it is read.
    const ftmConvProg *in = into(e, 23);
    EXPECT_EQ(ftmConvProgNeedBuffer(in), 0);
    EXPECT_EQ(commands(in), (std::vector<Cmd>{{fcvConvUInt32, 12, 16, 1, 4, 4},
                                              {fcvConvDFloat, 4, 8, 1, 8, 8},
                                              {fcvConvOpq, 0, 0, 1, 1, 1}}));

    unsigned char image[16] = {};
    // Values are stored in the host's own byte order, since type 23 and memory differ in offsets
    // but not in the order of bytes.
    image[0] = 0x5A;
    const double d = 1234.0625;
    const uint32_t n = 0xCAFEF00D;
    std::memcpy(image + 4, &d, 8);
    std::memcpy(image + 12, &n, 4);
    unsigned char apart[24] = {};
    ASSERT_EQ(ftmConvert(1700004, image, apart, 23, ftmLocalMachType), ftmOK);
    // The buffer has the larger size of the two layouts, 24 bytes, with the 16-byte image at its
    // start. An in-place conversion that grows needs this room from the caller.
    unsigned char inPlace[24] = {};
    std::memcpy(inPlace, image, sizeof image);
    ASSERT_EQ(ftmConvert(1700004, inPlace, inPlace, 23, ftmLocalMachType), ftmOK);
    // The members' bytes agree; the padding of the in-place copy keeps
    // what the image had there.
    EXPECT_EQ(inPlace[0], apart[0]);
    // These 12 bytes are the FLOAT64 at 8 and the INT32 at 16. The comparison stops before the
    // tail padding at 20.
    EXPECT_EQ(std::memcmp(inPlace + 8, apart + 8, 12), 0);
    double got;
    std::memcpy(&got, apart + 8, 8);
    EXPECT_EQ(got, d);
    uint32_t gotN;
    std::memcpy(&gotN, apart + 16, 4);
    EXPECT_EQ(gotN, n);

    // Back in place: the program that shrinks keeps its order.
    EXPECT_EQ(commands(outOf(e, 23)), (std::vector<Cmd>{{fcvConvOpq, 0, 0, 1, 1, 1},
                                                        {fcvConvDFloat, 8, 4, 1, 8, 8},
                                                        {fcvConvUInt32, 16, 12, 1, 4, 4}}));
    // Going back, each member moves down or stays. The FLOAT64 lands on 4 to 11 while the INT32
    // still waits at 16, so the order of declaration is the right one here.
    ASSERT_EQ(ftmConvert(1700004, inPlace, inPlace, ftmLocalMachType, 23), ftmOK);
    EXPECT_EQ(std::memcmp(inPlace, image, sizeof image), 0);
}

// No command stands for the pointer: a stored virtual-table pointer has no meaning in this
// process. The pointer still shifts the members around it, and its position depends on the machine
// type.
TEST_F(ConvPrograms, VirtualTablePointerIsSkippedOnBothSides) {
    ftmEntry *e = complete(1700005, {rec(ftmAtInt32)}, ftmFlagHasVTable);
    // Type 24 puts the pointer first (4 bytes); memory too (8 bytes).
    EXPECT_EQ(commands(into(e, 24)), (std::vector<Cmd>{{fcvConvUInt32, 4, 8, 1, 4, 4}}));
    // Type 23 puts it after the members.
    EXPECT_EQ(commands(into(e, 23)), (std::vector<Cmd>{{fcvConvUInt32, 0, 8, 1, 4, 4}}));
    // Type 14 puts it after the bases, before the first own member.
    ftmEntry *derived = complete(1700006, {base(e), rec(ftmAtInt16)});
    EXPECT_EQ(commands(into(derived, 14)),
              (std::vector<Cmd>{{fcvConvUInt16, 8, 12, 1, 2, 2}, {fcvConvUInt32, 4, 8, 1, 4, 4}}));
}

TEST_F(ConvPrograms, EmptyBaseTakesNoSpaceWhereItsArchitectureSaysSo) {
    // A class without members or a virtual-table pointer, used only as a base. The INT32 in the
    // derived class shows by its offset how much room each layout gave the base.
    ftmEntry *empty = complete(1700007, {});
    ftmEntry *e = complete(1700008, {base(empty), rec(ftmAtInt32)});
    // Type 13 sizes an empty base 0; type 1 gives it a byte, and the INT32
    // follows at 4. Memory gives it nothing.
    EXPECT_EQ(commands(into(e, 13)), (std::vector<Cmd>{{fcvConvUInt32, 0, 0, 1, 4, 4}}));
    EXPECT_EQ(commands(into(e, 1)), (std::vector<Cmd>{{fcvConvUInt32, 4, 0, 1, 4, 4}}));
}

// Stored pointers are 4 bytes wide and pointers in memory 8, so the command copies 4 bytes while
// the pitches differ. The array's last pointer goes from 8 to 16, and the steps of -4 and -8 lead
// back to 4 and 8.
TEST_F(ConvPrograms, PointerMovesItsLowFourBytes) {
    ftmEntry *e = complete(1700009,
                           {rec(ftmAtCharPtr), rec(ftmAtStructPtr | ftmAtArray, nullptr, 2),
                            rec(ftmAtInt32)});
    // Reversed, and the array runs from its last pointer.
    EXPECT_EQ(commands(into(e, 23)), (std::vector<Cmd>{{fcvConvUInt32, 12, 24, 1, 4, 4},
                                                       {fcvConvUInt32, 8, 16, 2, -4, -8},
                                                       {fcvConvUInt32, 0, 0, 1, 4, 8}}));
    const uint32_t image[4] = {0x11111111, 0x22222222, 0x33333333, 0x44444444};
    // Zeroed before use, because only the low four bytes of each pointer are written. The
    // comparisons of whole pointers below need the high halves to be 0.
    struct Local {
        char *a;
        void *b[2];
        int32_t c;
    } local{};
    ASSERT_EQ(ftmConvert(1700009, image, &local, 23, ftmLocalMachType), ftmOK);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(local.a), 0x11111111u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(local.b[1]), 0x33333333u);
    EXPECT_EQ(local.c, 0x44444444);
    // Out of memory the high half of a live pointer is dropped.
    local.a = reinterpret_cast<char *>(uintptr_t{0x7FFF11111111});
    // 0x7FFF11111111 goes out as 0x11111111, which is why the result equals the first image again.
    uint32_t back[4] = {};
    ASSERT_EQ(ftmConvert(1700009, &local, back, ftmLocalMachType, 23), ftmOK);
    EXPECT_EQ(std::memcmp(back, image, sizeof image), 0);
}

TEST_F(ConvPrograms, NestedStructTakesLocalOffsetsFromTheLayout) {
    // The base holds a virtual-table pointer: in memory the derived member
    // sits in its tail padding (at 12), which no walk of sizes would give.
    ftmEntry *b = complete(1700010, {rec(ftmAtInt32)}, ftmFlagHasVTable);
    // A nested array of structs is unrolled into one command for each element's INT32. The stored
    // struct takes 8 bytes and the one in memory 16, with its INT32 at 8, so the two targets are
    // 16 + 8 = 24 and 32 + 8 = 40.
    ftmEntry *e = complete(1700011, {base(b), rec(ftmAtInt32), rec(ftmAtStruct, b, 2)});
    ASSERT_EQ(e->aligns[1].offset, 12u);
    // Type 23: base {INT32 0, pointer 4}, INT32 8, two structs at 12 and 20;
    // memory: base {pointer 0, INT32 8}, INT32 12, structs at 16 and 32.
    // Reversed for in-place use.
    EXPECT_EQ(commands(into(e, 23)), (std::vector<Cmd>{{fcvConvUInt32, 20, 40, 1, 4, 4},
                                                       {fcvConvUInt32, 12, 24, 1, 4, 4},
                                                       {fcvConvUInt32, 8, 12, 1, 4, 4},
                                                       {fcvConvUInt32, 0, 8, 1, 4, 4}}));
    EXPECT_EQ(ftmConvProgLength(e), 5u);
}

// Between the stored type 23 and memory no value changes its bytes: the
// program is also kept as block moves, and converting through them gives
// byte for byte what the interpreter gives running the commands, in both
// directions, for members of every kind (including padding, pointers,
// arrays, bases with and without virtual-table pointers, nested structs). A
// big-endian type keeps no moves; a layout alike on both sides is one move.
TEST_F(ConvPrograms, BlockMovesGiveWhatTheProgramGives) {
    ftmEntry *object = ftmFindEntry(1001);
    // Offsets 0, 4 and 8 are the same stored and in memory and nothing is padded, so the whole 16
    // bytes form a single move.
    ftmEntry *plain = complete(1700041, {rec(ftmAtInt32), rec(ftmAtInt32),
                                         rec(ftmAtInt8 | ftmAtArray, nullptr, 8)});
    const struct {
        ftmEntry *entry;
        // 0 leaves the number unchecked; the test then only requires that moves exist and give the
        // right bytes.
        uint32_t moves;  // expected number of moves into memory
    } cases[] = {
        {plain, 1},
        {complete(1700042, {rec(ftmAtInt8), rec(ftmAtInt16), rec(ftmAtInt64), rec(ftmAtFloat64),
                            rec(ftmAtFloat32), rec(ftmAtCharPtr),
                            rec(ftmAtStructPtr | ftmAtArray, nullptr, 3), rec(ftmAtInt32)}),
         0},
        {complete(1700043,
                  {base(object), rec(ftmAtInt16), rec(ftmAtStruct | ftmAtArray, plain, 2),
                   rec(ftmAtInt8 | ftmAtArray, nullptr, 13), rec(ftmAtCharPtr)},
                  ftmFlagHasVTable),
         0},
        {complete(1700044, {base(plain), rec(ftmAtInt64), rec(ftmAtInt16 | ftmAtArray, nullptr, 5)},
                  ftmFlagHasVTable),
         0},
    };
    // A fixed seed makes each run use the same bytes, so a failure can be repeated. Bits 16 to 23
    // are taken because the low bits of such a generator repeat after a short period.
    unsigned seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return static_cast<unsigned char>(seed >> 16);
    };
    for (const auto &c : cases) {
        ftmEntry *e = c.entry;
        const ftmConvProg *in = into(e, 23);
        const ftmConvProg *out = outOf(e, 23);
        ASSERT_NE(in, nullptr);
        ASSERT_NE(out, nullptr);
        ASSERT_NE(in->moves, nullptr) << e->typeN;
        ASSERT_NE(out->moves, nullptr) << e->typeN;
        if (c.moves != 0) {
            EXPECT_EQ(in->nMoves, c.moves) << e->typeN;
        }
        const int stored = static_cast<int>(e->sizes[23].size);
        const int local = static_cast<int>(e->local_size);
        for (int round = 0; round < 20; ++round) {
            std::vector<unsigned char> image(static_cast<size_t>(stored));
            // Both targets start zeroed and the source has random bytes in its padding too. A move
            // that also copied padding, or the high half of a pointer, would therefore show up as
            // a difference from the commands.
            std::vector<unsigned char> viaMoves(static_cast<size_t>(local), 0);
            std::vector<unsigned char> viaProgram(static_cast<size_t>(local), 0);
            for (unsigned char &b : image) b = next();
            ASSERT_EQ(ftmConvert(e->typeN, image.data(), viaMoves.data(), 23, ftmLocalMachType),
                      ftmOK);
            // Runs the command list directly, one object with the stored and local sizes as
            // strides. This bypasses the moves, which makes it the reference for the ftmConvert
            // result above.
            ASSERT_EQ(fvcvConvArray(ftmConvProgNeedBuffer(in), 23, ftmLocalMachType, in->commands,
                                    1, stored, local, image.data(), viaProgram.data()),
                      fvcvOk);
            EXPECT_EQ(viaMoves, viaProgram) << e->typeN << " into memory";

            std::vector<unsigned char> memory(static_cast<size_t>(local));
            std::vector<unsigned char> backMoves(static_cast<size_t>(stored), 0);
            std::vector<unsigned char> backProgram(static_cast<size_t>(stored), 0);
            for (unsigned char &b : memory) b = next();
            ASSERT_EQ(ftmConvert(e->typeN, memory.data(), backMoves.data(), ftmLocalMachType, 23),
                      ftmOK);
            ASSERT_EQ(fvcvConvArray(ftmConvProgNeedBuffer(out), ftmLocalMachType, 23, out->commands,
                                    1, local, stored, memory.data(), backProgram.data()),
                      fvcvOk);
            EXPECT_EQ(backMoves, backProgram) << e->typeN << " out of memory";
        }
        // Type 3 has the opposite byte order, so its values have to be swapped and cannot be
        // expressed as plain copies.
        EXPECT_EQ(into(e, 3)->moves, nullptr) << e->typeN;
        EXPECT_EQ(outOf(e, 3)->moves, nullptr) << e->typeN;
    }
}

TEST_F(ConvPrograms, CommandsOfLayoutTypes) {
    // Pointers map to the 32-bit command because that is their stored width. An expected -1 means
    // that no command exists for the layout type.
    const struct {
        uint32_t type;
        int command;
    } cases[] = {{ftmAtInt8, fcvConvOpq},           {ftmAtInt16, fcvConvUInt16},
                 {ftmAtInt32, fcvConvUInt32},       {ftmAtFloat32, fcvConvSFloat},
                 {ftmAtFloat64, fcvConvDFloat},     {ftmAtStructPtr, fcvConvUInt32},
                 {ftmAtFunctionPtr, fcvConvUInt32}, {ftmAtCharPtr, fcvConvUInt32},
                 {ftmAtEmptyBaseClass, fcvConvOpq}, {ftmAtUnion, -1},
                 {ftmAtInt64, fcvConvUInt64},       {12, -1}};
    for (const auto &c : cases) EXPECT_EQ(ftmConvCommandOf(c.type), c.command) << c.type;
    // Checked before the struct case: the -1 results for a union and for 12 come without an error.
    // A struct gives -1 too but also signals, since its members have to be expanded by the caller.
    EXPECT_TRUE(signalled().empty());
    EXPECT_EQ(ftmConvCommandOf(ftmAtStruct), -1);
    ASSERT_EQ(signalled().size(), 1u);
    EXPECT_EQ(signalled()[0].number, ftmeStructFound.number);
}

TEST_F(ConvPrograms, PairsOutsideStoredAndMemoryAreRefused) {
    ftmEntry *e = complete(1700012, {rec(ftmAtInt32)});
    // Exactly one side has to be 26, the layout in memory, and the other a stored type. {3, 5} has
    // no side in memory, {26, 26} no stored one, and -1 and 27 are outside the range.
    const int pairs[][2] = {{3, 5}, {26, 26}, {23, 23}, {-1, 26}, {26, 27}, {27, 26}, {26, -1}};
    const uint32_t image[4] = {1, 2, 3, 4};
    uint32_t out[4] = {};
    for (const auto &p : pairs) {
        signalled().clear();
        EXPECT_EQ(ftmConvert(1700012, image, out, p[0], p[1]), 0) << p[0] << "->" << p[1];
        ASSERT_EQ(signalled().size(), 1u);
        EXPECT_EQ(signalled()[0].number, ftmeBadConvertArch.number);
        EXPECT_EQ(signalled()[0].level, fvErrorLevelSystemError);
    }
    EXPECT_EQ(out[0], 0u);
    // A refused pair must not leave a half-built program behind, so every slot is still empty
    // after all seven attempts.
    for (int slot = 0; slot < ftmNumConvSlots; ++slot)
        EXPECT_EQ(e->convProgs[slot].commands, nullptr);

    signalled().clear();
    EXPECT_EQ(ftmConvert(4242, image, out, 23, ftmLocalMachType), 0);
    ASSERT_EQ(signalled().size(), 1u);
    EXPECT_EQ(signalled()[0].number, ftmeNoEntry.number);
}

TEST_F(ConvPrograms, FailedBuildLeavesBothSlotsEmptyAndIsTriedAgain) {
    // The union has no conversion command, so the build fails after the INT32 before it was
    // handled. Neither direction may keep a partial result.
    ftmEntry *e = complete(1700013, {rec(ftmAtInt32), rec(ftmAtUnion)});
    // The second round shows that the failure is not remembered: the build runs again and signals
    // again.
    for (int attempt = 0; attempt < 2; ++attempt) {
        signalled().clear();
        EXPECT_EQ(into(e, 23), nullptr);
        ASSERT_EQ(signalled().size(), 1u);
        EXPECT_EQ(signalled()[0].number, ftmeConversionError.number);
        EXPECT_EQ(signalled()[0].level, fvErrorLevelSystemError);
        // Slot t holds the program from stored type t into memory and slot 26 + t the one out of
        // it. For type 23 these are 23 and 49.
        EXPECT_EQ(e->convProgs[23].commands, nullptr);
        EXPECT_EQ(e->convProgs[26 + 23].commands, nullptr);
    }

    // A class with neither members nor a virtual-table pointer has nothing
    // to convert.
    ftmEntry *bare = complete(1700014, {});
    signalled().clear();
    EXPECT_EQ(into(bare, 3), nullptr);
    ASSERT_EQ(signalled().size(), 1u);
    EXPECT_EQ(signalled()[0].number, ftmeInternalProgN.number);
    EXPECT_NE(signalled()[0].text.find("(1700014)"), std::string::npos);

    // A length that does not cover the commands is refused, not overrun.
    ftmEntry *shortLength = complete(1700015, {rec(ftmAtInt32), rec(ftmAtInt16)});
    // Two members and the end command need 3. Setting the flag as well makes the builder take the
    // false 2 as already computed, so it must notice the shortage while writing commands.
    shortLength->convProgLength = 2;
    shortLength->flags |= ftmFlagConvProgLengthComputed;
    signalled().clear();
    EXPECT_EQ(into(shortLength, 23), nullptr);
    ASSERT_EQ(signalled().size(), 1u);
    EXPECT_EQ(signalled()[0].number, ftmeProgLength.number);
}

// The first request for a machine type builds both directions. Later requests return the same
// address with the same command array, so a program can be held without looking it up again.
TEST_F(ConvPrograms, BuiltPairIsKeptAndShared) {
    ftmEntry *e = complete(1700016, {rec(ftmAtInt16)});
    const ftmConvProg *first = into(e, 7);
    ASSERT_NE(first, nullptr);
    const fcvConvCmdEntry *commandsBefore = first->commands;
    EXPECT_NE(e->convProgs[26 + 7].commands, nullptr);  // built with it
    EXPECT_EQ(into(e, 7), first);
    EXPECT_EQ(first->commands, commandsBefore);
    EXPECT_EQ(e->convProgs[8].commands, nullptr);  // other types on demand
}

TEST_F(ConvPrograms, BasesLaidOutInAnotherOrderConvertInPlace) {
    // In memory the base with the pointer goes first, so the runs cross.
    ftmEntry *plain = complete(1700017, {rec(ftmAtInt32), rec(ftmAtInt32)});
    ftmEntry *dynamic = complete(1700018, {rec(ftmAtInt32), rec(ftmAtInt32)}, ftmFlagHasVTable);
    ftmEntry *e = complete(1700019, {base(plain), base(dynamic)});
    const ftmConvProg *in = into(e, 23);
    ASSERT_NE(in, nullptr);
    // No buffer is needed: the members of plain go from 0 and 4 to 16 and 20, past all stored
    // members, and those of dynamic stay at 8 and 12. Bytes 16 to 19 of the image held only the
    // skipped pointer.
    EXPECT_EQ(ftmConvProgNeedBuffer(in), 0);
    EXPECT_EQ(commands(in), (std::vector<Cmd>{{fcvConvUInt32, 12, 12, 1, 4, 4},
                                              {fcvConvUInt32, 8, 8, 1, 4, 4},
                                              {fcvConvUInt32, 4, 20, 1, 4, 4},
                                              {fcvConvUInt32, 0, 16, 1, 4, 4}}));
    // Memory: dynamic {pointer 0, 8, 12}, plain {16, 20}; type 23: plain
    // {0, 4}, dynamic {8, 12, pointer 16}.
    unsigned char image[20] = {};
    const uint32_t values[4] = {0xA1A1A1A1, 0xB2B2B2B2, 0xC3C3C3C3, 0xD4D4D4D4};
    std::memcpy(image, values, sizeof values);
    unsigned char apart[24] = {};
    ASSERT_EQ(ftmConvert(1700019, image, apart, 23, ftmLocalMachType), ftmOK);
    unsigned char inPlace[24] = {};
    std::memcpy(inPlace, image, sizeof image);
    ASSERT_EQ(ftmConvert(1700019, inPlace, inPlace, 23, ftmLocalMachType), ftmOK);
    // The first 8 bytes are the virtual-table pointer, which conversion does not write. apart has
    // zeros there and inPlace still has the image's first two values, so the comparison starts at
    // 8.
    EXPECT_EQ(std::memcmp(inPlace + 8, apart + 8, 16), 0);
    uint32_t got[4];
    std::memcpy(got, apart + 8, sizeof got);
    EXPECT_EQ(got[0], values[2]);
    EXPECT_EQ(got[1], values[3]);
    EXPECT_EQ(got[2], values[0]);
    EXPECT_EQ(got[3], values[1]);
}

// ---- VArrays ---------------------------------------------------------------------

using ConvVArrays = TypeManager;

// The second argument of ftmConvertVarray is the index of the VArray within the class, here 0 for
// the doubles and 1 for the integers. The data begins with a 32-bit count, followed by the
// elements at 8 for FLOAT64 and at 4 for INT32.
TEST_F(ConvVArrays, ElementsStartAtFourOrEightAndTheCountIsConverted) {
    ftmEntry *e = complete(1700101,
                           {rec(ftmAtVArray | ftmAtFloat64), rec(ftmAtVArray | ftmAtInt32)});
    ASSERT_EQ(e->shape.nVArray, 2u);

    // 32 bytes: the count at 0, four unused bytes, and three elements from 8 on. The unused bytes
    // are zero here and in back, so the round trip can be compared as a whole.
    unsigned char doubles[8 + 3 * 8] = {};
    putBE32(doubles, 3);
    for (int i = 0; i < 3; ++i) putBE64(doubles + 8 + 8 * i, bitsOf(0.5 + i));
    unsigned char local[32] = {};
    ASSERT_EQ(ftmConvertVarray(1700101, 0, doubles, local, 3, ftmLocalMachType), ftmOK);
    uint32_t count;
    std::memcpy(&count, local, 4);
    EXPECT_EQ(count, 3u);
    for (int i = 0; i < 3; ++i) {
        double d;
        std::memcpy(&d, local + 8 + 8 * i, 8);
        EXPECT_EQ(d, 0.5 + i) << i;
    }
    unsigned char back[32] = {};
    ASSERT_EQ(ftmConvertVarray(1700101, 0, local, back, ftmLocalMachType, 3), ftmOK);
    EXPECT_EQ(std::memcmp(back, doubles, sizeof doubles), 0);

    unsigned char ints[4 + 2 * 4] = {};
    putBE32(ints, 2);
    putBE32(ints + 4, 0x01020304);
    putBE32(ints + 8, 0xA0B0C0D0);
    uint32_t localInts[3] = {};
    ASSERT_EQ(ftmConvertVarray(1700101, 1, ints, localInts, 3, ftmLocalMachType), ftmOK);
    EXPECT_EQ(localInts[0], 2u);
    EXPECT_EQ(localInts[1], 0x01020304u);
    EXPECT_EQ(localInts[2], 0xA0B0C0D0u);

    // In place, as the object manager converts a varray that keeps its size.
    ASSERT_EQ(ftmConvertVarray(1700101, 1, ints, ints, 3, ftmLocalMachType), ftmOK);
    EXPECT_EQ(std::memcmp(ints, localInts, sizeof ints), 0);
}

TEST_F(ConvVArrays, StructElementsRunTheirClassProgram) {
    // fomRoot2's second VArray holds fomSDBEnt {INT16 0, INT32 4}.
    ftmEntry *root = ftmFindEntry(10);
    ASSERT_NE(root, nullptr);
    ASSERT_GE(root->shape.nVArray, 2u);
    ASSERT_EQ(root->varrays[1].align.struct_ref, ftmFindEntry(7));
    // The count is followed by elements at 8 and 16. In each, the 16-bit number comes first and
    // the 32-bit one 4 bytes later, at 12 and 20.
    unsigned char stored[8 + 2 * 8] = {};
    putBE32(stored, 2);
    stored[8] = 0x12, stored[9] = 0x34;
    putBE32(stored + 12, 0x55667788);
    stored[16] = 0x9A, stored[17] = 0xBC;
    putBE32(stored + 20, 0x0BADF00D);
    // An Ent is 8 bytes, so local[0] covers the count and the gap behind it, and the two elements
    // arrive in local[1] and local[2].
    struct Ent {
        uint16_t a;
        uint32_t b;
    } local[3] = {};
    ASSERT_EQ(ftmConvertVarray(10, 1, stored, local, 3, ftmLocalMachType), ftmOK);
    uint32_t count;
    std::memcpy(&count, local, 4);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(local[1].a, 0x1234);
    EXPECT_EQ(local[1].b, 0x55667788u);
    EXPECT_EQ(local[2].a, 0x9ABC);
    EXPECT_EQ(local[2].b, 0x0BADF00Du);
}

TEST_F(ConvVArrays, PointerElementsStartAtFourStoredAndEightInMemory) {
    ftmEntry *e = complete(1700102, {rec(ftmAtVArray | ftmAtCharPtr)});
    const uint32_t stored[4] = {3, 0x11111111, 0x22222222, 0x33333333};
    uint64_t local[4] = {};
    ASSERT_EQ(ftmConvertVarray(1700102, 0, stored, local, 23, ftmLocalMachType), ftmOK);
    // Comparing 64 bits at once checks the count together with the four bytes after it, which stay
    // 0 from the initialisation.
    EXPECT_EQ(local[0], 3u);  // the count, then a zero word
    EXPECT_EQ(local[1], 0x11111111u);
    EXPECT_EQ(local[3], 0x33333333u);
    uint32_t back[4] = {};
    ASSERT_EQ(ftmConvertVarray(1700102, 0, local, back, ftmLocalMachType, 23), ftmOK);
    EXPECT_EQ(std::memcmp(back, stored, sizeof stored), 0);

    // In place the elements move up while they widen: no value is lost
    // (the high halves keep what lay there, as no zero-filled target is
    // to be had in place).
    uint64_t buffer[4] = {};
    std::memcpy(buffer, stored, sizeof stored);
    ASSERT_EQ(ftmConvertVarray(1700102, 0, buffer, buffer, 23, ftmLocalMachType), ftmOK);
    // The cast removes the high half, which still has old data: in buffer[1] that is bytes 12 to
    // 15, where the third stored pointer lay.
    EXPECT_EQ(static_cast<uint32_t>(buffer[1]), 0x11111111u);
    EXPECT_EQ(static_cast<uint32_t>(buffer[2]), 0x22222222u);
    EXPECT_EQ(static_cast<uint32_t>(buffer[3]), 0x33333333u);
    EXPECT_EQ(e->shape.nVArray, 1u);
}

// The elements are structs, but unlike those of an ordinary struct VArray they follow the count
// directly at 4. A conversion starting at 8 would skip half of the single identifier.
TEST_F(ConvVArrays, InlineAssociationElementsStartAtFour) {
    ftmEntry *idBase = ftmFindEntry(5001);
    ftmEntry *e = complete(1700103,
                           {rec(ftmAtVArray | ftmAtInline | ftmAtLongOid | ftmAtStruct, idBase)});
    ASSERT_EQ(e->shape.nVArray, 1u);
    unsigned char stored[4 + 8] = {};
    putBE32(stored, 1);
    // Writes the 16-bit numbers 1 to 4 in big-endian order by setting the low byte of each, at 5,
    // 7, 9 and 11. They arrive in local[2] to local[5], behind the two halves of the count.
    for (int i = 0; i < 4; ++i) stored[4 + 2 * i + 1] = static_cast<unsigned char>(i + 1);
    uint16_t local[6] = {};
    ASSERT_EQ(ftmConvertVarray(1700103, 0, stored, local, 3, ftmLocalMachType), ftmOK);
    EXPECT_EQ(local[0], 1u);
    EXPECT_EQ(local[2], 1u);
    EXPECT_EQ(local[5], 4u);

    // An inline association cannot be an array of them (the layout refuses
    // one; a record changed afterwards is refused here too).
    e->varrays[0].align.type |= ftmAtArray;
    signalled().clear();
    EXPECT_EQ(ftmConvertVarray(1700103, 0, stored, local, 3, ftmLocalMachType), 0);
    // The record is restored before the assertion, which may leave the test early, so the entry
    // does not keep the changed type.
    e->varrays[0].align.type &= ~static_cast<uint32_t>(ftmAtArray);
    ASSERT_EQ(signalled().size(), 1u);
    EXPECT_EQ(signalled()[0].number, ftmeConversionError.number);
}

TEST_F(ConvVArrays, RefusalsLeaveTheOutputAlone) {
    complete(1700104, {rec(ftmAtVArray | ftmAtInt32)});
    const uint32_t stored[2] = {1, 7};
    // A pattern that no conversion of this input would write, so an untouched output can be told
    // from one that was written. The count word is the first thing a conversion would change.
    uint32_t out[2] = {0xEEEEEEEE, 0xEEEEEEEE};
    const struct {
        uint32_t type, k;
        int from, to;
        const fvError &error;
    } cases[] = {{4242, 0, 23, 26, ftmeNoEntry},
                 {1700104, 1, 23, 26, ftmeNoSuchVarray},
                 {1700104, 0, 23, 3, ftmeBadConvertArch},
                 {1700104, 0, 26, 26, ftmeBadConvertArch}};
    for (const auto &c : cases) {
        signalled().clear();
        EXPECT_EQ(ftmConvertVarray(c.type, c.k, stored, out, c.from, c.to), 0) << c.type;
        ASSERT_EQ(signalled().size(), 1u);
        EXPECT_EQ(signalled()[0].number, c.error.number);
        EXPECT_EQ(out[0], 0xEEEEEEEEu);
    }
}

TEST_F(ConvVArrays, VirtualTablePointersAreWrittenIntoEveryElement) {
    // Plain integers have no virtual-table pointer, so the call succeeds and changes nothing; it
    // is not an error to ask.
    ftmEntry *ints = complete(1700105, {rec(ftmAtVArray | ftmAtInt32)});
    uint32_t plain[3] = {2, 5, 6};
    EXPECT_EQ(ftmFixVarrayVTables(ints, 0, plain), ftmOK);
    EXPECT_EQ(plain[1], 5u);
    EXPECT_EQ(plain[2], 6u);

    ftmEntry *element = complete(1700106, {rec(ftmAtInt32)}, ftmFlagHasVTable);
    ftmEntry *owner = complete(1700107, {rec(ftmAtVArray | ftmAtStruct, element)});
    struct Element {
        uintptr_t vptr;
        int32_t value;
    };
    // The pointer is an arbitrary pattern that is only copied and compared, not followed.
    // ftmStealVtbls takes it from the sample object and has to run before the fix-up, which writes
    // it into the elements.
    const Element sample = {uintptr_t{0x00007F00DEADBEE8}, 0};
    ftmStealVtbls(1700106, &sample);
    // count and pad together place the elements at 8. Their pointers start as 0 and their values
    // as 10, 11 and 12, so the loop below can see that each pointer was filled in and no value was
    // touched.
    struct Storage {
        uint32_t count, pad;
        Element elements[3];
    } varray = {3, 0, {{0, 10}, {0, 11}, {0, 12}}};
    EXPECT_EQ(ftmFixVarrayVTables(owner, 0, &varray), ftmOK);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(varray.elements[i].vptr, sample.vptr) << i;
        EXPECT_EQ(varray.elements[i].value, 10 + i);
    }

    signalled().clear();
    // owner has a single VArray, index 0, so index 1 is refused with the same error that the
    // conversion gives.
    EXPECT_EQ(ftmFixVarrayVTables(owner, 1, &varray), 0);
    ASSERT_EQ(signalled().size(), 1u);
    EXPECT_EQ(signalled()[0].number, ftmeNoSuchVarray.number);
}

}  // namespace
